#pragma once
// GTK in this process. GTK may be used by one thread at a time, the one that runs GLib's default
// main loop. A thread of ours runs that loop, for the approval boxes, except while the tray takes
// it over on the main thread; the tray hands it back when it ends, so that boxes still close
// during shutdown.
#include <glib.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace platform::gtk {

// Initialises GTK once for the process, on the X11 display named by DISPLAY, and starts our loop
// thread; false when no display can be reached (nothing is left running then).
bool available();

// Runs `work` on whichever thread runs the loop and returns once it has run. Only once available()
// has returned true, and never from the loop's own thread.
void call(const std::function<void()>& work);

// Takes the loop over on the calling thread: runs `begin` there, then the loop until `loop` is
// quit (by a callback of the loop, which also takes down what `begin` set up), then hands the loop
// back to our thread. Only once available() has returned true.
void runHere(const std::function<void(GMainLoop* loop)>& begin);

// The loop's thread: a modal message box, kept above other windows, until it is answered; the
// response.
int runMessageBox(const std::string& text, const std::string& caption, GtkMessageType type, GtkButtonsType buttons);

}  // namespace platform::gtk
