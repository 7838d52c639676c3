#pragma once
// Answering another X client's request for the CLIPBOARD we own, as an ordinary program does:
// the text as UTF8_STRING, and the list of targets we offer; anything else is refused.
#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testing_support {

inline void answerSelectionRequest(Display* d, const XSelectionRequestEvent& r, const std::optional<std::string>& text) {
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = None;  // refused, unless answered below
  if (text && r.target == utf8) {
    XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
    reply.property = r.property;
  } else if (text && r.target == targets) {
    Atom offered[] = {targets, utf8};
    XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
    reply.property = r.property;
  }
  XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

}  // namespace testing_support
