#pragma once

#include <gio/gio.h>

namespace velamark::gtk {

// Settings of GTK and of the web engine that the program starts with, each set only when the
// user has not set it: GL stays out of the program's own process (GTK's probe, and the web
// engine's query of the render device, would each map the GL driver and its shader compiler for
// the rest of the run), the web views hand their pictures over in shared memory, and the web
// process's garbage collector marks on one thread. Call before GTK starts and before any other
// thread runs.
void set_program_environment();

// Programs the shell launches (a browser, a file manager, the program itself again) start as
// the user would start them: without the settings that `set_program_environment` made.
void unset_program_environment(GAppLaunchContext* context);
// The environment for a program started with g_spawn; free it with g_strfreev.
char** environment_for_launch();

}  // namespace velamark::gtk
