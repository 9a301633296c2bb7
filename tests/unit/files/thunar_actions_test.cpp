#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/context_menu_items.hpp"
#include "files/thunar_actions.hpp"

namespace velamark {
namespace {

constexpr std::string_view kId = "it.velamark.desktopapp.protect";

// The unique ids of the actions in a document, read by GLib's parser as Thunar reads the file;
// none when that parser refuses it.
std::optional<std::vector<std::string>> unique_ids(const std::string& document) {
  struct State {
    std::vector<std::string> ids;
    bool in_id = false;
  } state;
  GMarkupParser parser{};
  parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar**, const gchar**,
                            gpointer data, GError**) {
    auto* s = static_cast<State*>(data);
    s->in_id = std::string(name) == "unique-id";
    if (s->in_id)
      s->ids.emplace_back();
  };
  parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
    static_cast<State*>(data)->in_id = false;
  };
  parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
    auto* s = static_cast<State*>(data);
    if (s->in_id)
      s->ids.back().append(text, length);
  };
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, {}, &state, nullptr);
  const bool ok =
      g_markup_parse_context_parse(context, document.data(), document.size(), nullptr) &&
      g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  if (!ok)
    return std::nullopt;
  return state.ids;
}

const std::string kOurs = *thunar_action("/home/u/.local/share/it.velamark.desktopapp/p.sh");

// A user's file as Thunar saves it, with one action of their own.
const std::string kUserFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
    "\t<icon>utilities-terminal</icon>\n\t<name>Apri &quot;qui&quot; &amp; altro</name>\n"
    "\t<submenu></submenu>\n\t<unique-id>1700000000000000-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description>Mio</description>\n\t<range></range>\n\t<patterns>*</patterns>\n"
    "\t<startup-notify/>\n\t<directories/>\n</action>\n</actions>\n";

TEST(ThunarActions, AddedOnceBesideEveryOtherByte) {
  const auto merged = merge_thunar_action(kUserFile, kOurs, kId);
  ASSERT_TRUE(merged);
  const std::size_t at = kUserFile.find("</actions>");
  EXPECT_EQ(*merged, kUserFile.substr(0, at) + kOurs + kUserFile.substr(at));
  EXPECT_EQ(unique_ids(*merged),
            (std::vector<std::string>{"1700000000000000-1", std::string(kId)}));
  // Merged again: nothing changes, so nothing needs writing.
  EXPECT_EQ(merge_thunar_action(*merged, kOurs, kId), merged);

  // A newer action of ours takes the old one's place; the rest stays where it was.
  const std::string newer = *thunar_action("/opt/elsewhere/p.sh");
  const auto replaced = merge_thunar_action(*merged, newer, kId);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, kUserFile.substr(0, at) + newer + kUserFile.substr(at));

  // New files, and the layouts that other writers use, get it too.
  EXPECT_EQ(unique_ids(new_thunar_actions(kOurs)), (std::vector<std::string>{std::string(kId)}));
  for (const std::string& document :
       {std::string("<actions></actions>"), std::string("<actions>\n  </actions>"),
        std::string("<?xml version=\"1.0\"?>\n<!-- mine -->\n<actions>\n  <action><name>x</name>"
                    "<unique-id> 1 </unique-id><!-- </actions> --><command><![CDATA[a <b>]]> > c"
                    "</command></action>\n</actions>\n<!-- end -->\n")}) {
    const auto result = merge_thunar_action(document, kOurs, kId);
    ASSERT_TRUE(result) << document;
    const auto ids = unique_ids(*result);
    ASSERT_TRUE(ids) << *result;
    EXPECT_EQ(std::count(ids->begin(), ids->end(), std::string(kId)), 1) << *result;
  }
}

// The defaults that Debian's Thunar installs, with a document type declaration and an internal
// subset, are a file like any other.
TEST(ThunarActions, DefaultsWithTheirDocumentTypeAreKept) {
  const std::string defaults =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE actions [\n"
      "  <!ELEMENT actions (action)+>\n  <!ATTLIST name xml:lang CDATA #IMPLIED>\n]>\n"
      "<actions>\n\n  <action>\n    <icon>utilities-terminal</icon>\n    <patterns>*</patterns>\n"
      "    <range/>\n    <name>Open Terminal Here</name>\n    <name xml:lang=\"it\">Apri un "
      "terminale qui</name>\n    <command>exo-open --working-directory %f</command>\n"
      "    <startup-notify/>\n    <directories/>\n  </action>\n\n</actions>\n";
  const auto merged = merge_thunar_action(defaults, kOurs, kId);
  ASSERT_TRUE(merged);
  const std::size_t at = defaults.find("</actions>");
  EXPECT_EQ(*merged, defaults.substr(0, at) + kOurs + defaults.substr(at));
  EXPECT_TRUE(unique_ids(*merged));
}

TEST(ThunarActions, DuplicatesOfOursAreFoldedIntoOne) {
  const std::string old = "<action><unique-id>" + std::string(kId) + "</unique-id></action>";
  const std::string document = "<actions>\n" + old +
                               "\n<action><unique-id>2</unique-id></action>\n\t" + old +
                               "\n</actions>\n";
  const auto merged = merge_thunar_action(document, kOurs, kId);
  ASSERT_TRUE(merged);
  std::string element = kOurs;
  element.pop_back();
  EXPECT_EQ(*merged,
            "<actions>\n" + element + "\n<action><unique-id>2</unique-id></action>\n</actions>\n");
}

// Anything Thunar's parser would refuse, or that is not a list of actions, is left alone.
TEST(ThunarActions, MalformedFilesAreRefused) {
  const std::vector<std::string> cases = {
      "",
      "<actions>",
      "<actions><action></actions>",
      "<actions><action></actoin></actions>",
      "<actions>&nbsp;</actions>",
      "<actions>a & b</actions>",
      "<actions><action a=\"1></action></actions>",
      "<actions><action a=1></action></actions>",
      "<actions/>",
      "<other></other>",
      "<actions></actions><actions></actions>",
      "text<actions></actions>",
      "<actions></actions>trailing",
      "<actions><!-- open </actions>",
      "<actions>\xFF</actions>",
      "<actions>&#0;</actions>",
  };
  for (const std::string& document : cases)
    EXPECT_FALSE(merge_thunar_action(document, kOurs, kId)) << document;
}

// Thunar saves every action of the file again when the user edits one: laid out and escaped as
// Thunar 4.18 writes it, Velamark's action comes back unchanged, so the next start finds it
// equal.
TEST(ThunarActions, OursReadsAsThunarSavesIt) {
  const std::string script = "/home/a b/it's \"x\" & <y>/p.sh";
  const std::string command = "'/home/a b/it'\\''s \"x\" & <y>/p.sh' %F";
  std::unique_ptr<char, decltype(&g_free)> fields(
      g_markup_printf_escaped("\t<icon>%s</icon>\n\t<name>%s</name>\n\t<submenu>%s</submenu>\n"
                              "\t<unique-id>%s</unique-id>\n\t<command>%s</command>\n"
                              "\t<description>%s</description>\n\t<range>%s</range>\n"
                              "\t<patterns>%s</patterns>\n",
                              "it.velamark.desktopapp", "Proteggi con Velamark", "",
                              std::string(kId).c_str(), command.c_str(), "", "*",
                              "*.png;*.PNG;*.Png;*.jpg;*.JPG;*.Jpg;*.jpeg;*.JPEG;*.Jpeg;*.webp;"
                              "*.WEBP;*.Webp;*.pdf;*.PDF;*.Pdf;*.docx;*.DOCX;*.Docx;*.txt;*.TXT;"
                              "*.Txt"),
      g_free);
  EXPECT_EQ(*thunar_action(script), "<action>\n" + std::string(fields.get()) +
                                        "\t<image-files/>\n\t<other-files/>\n\t<text-files/>\n"
                                        "</action>\n");
}

}  // namespace
}  // namespace velamark
