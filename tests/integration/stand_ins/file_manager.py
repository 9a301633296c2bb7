#!/usr/bin/python3
# The tests' own file manager: owns org.freedesktop.FileManager1 on the session bus, answers its
# three calls and appends each one to the log named by its argument ("file-manager METHOD URI"
# a line), so that no real file manager is started and a test can see what it was asked.
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>
"""

log_path = sys.argv[1]


def on_call(connection, sender, path, interface, method, parameters, invocation):
    uris, _startup_id = parameters.unpack()
    with open(log_path, "a", encoding="utf-8") as log:
        for uri in uris:
            log.write(f"file-manager {method} {uri}\n")
    invocation.return_value(None)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call)


# A test that brings a file manager of its own (one that answers late, say) replaces this one,
# which then ends; the bus starts it again for the next call after that test.
loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1",
                 Gio.BusNameOwnerFlags.DO_NOT_QUEUE | Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT,
                 on_bus, None, lambda *_: loop.quit())
loop.run()
