#pragma once

namespace velamark {

class CommandTable;

// login, save_api_key, logout and set_team: each answers with the account summary, never with a
// token or a key.
void register_account_commands(CommandTable& table);

}  // namespace velamark
