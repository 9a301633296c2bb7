// The review window's page.
export function reviewView(mount, bridge) {
  void mount;
  void bridge;
}
