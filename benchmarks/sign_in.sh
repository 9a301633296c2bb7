# Sourced by the benchmarks inside the private session (tests/integration/session.sh), with
# `app_id` set: Velamark's stored state there.

# Signed in with an API key, onboarding done: no window opens at start.
sign_in() {
  mkdir -p "$XDG_CONFIG_HOME/$app_id"
  cat >"$XDG_CONFIG_HOME/$app_id/settings.json" <<'JSON'
{"version": 2, "domain": "generic_professional",
 "shortcut_protect": "CommandOrControl+Control+Alt+P",
 "shortcut_restore": "CommandOrControl+Control+Alt+R",
 "shortcut_screenshot": "CommandOrControl+Control+Alt+S",
 "show_in_dock": false, "onboarded": true, "autostart_offered": true, "permission_requested": false}
JSON
  printf '%s' '{"kind":"api_key","key":"vlm_live_00112233445566778899aabbccddeeff"}' |
    secret-tool store --label="Velamark (session_v2)" service "$app_id" account session_v2
}
