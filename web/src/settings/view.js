// The settings window's page.
export function settingsView(mount, bridge) {
  void mount;
  void bridge;
}
