// The toast window's page.
export function toastView(mount, bridge) {
  void mount;
  void bridge;
}
