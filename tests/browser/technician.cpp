// The technician's side for the panel's browser tests: one command per line on standard input,
// one answer line per command on standard output ("ok …" or "error …"), so a script can play the
// viewer step by step against the real relay and agent.
//
//   join RELAY ID PASSWORD    proves the password; "ok" once the agent asks the person to approve
//   admitted                  the agent's answer: "ok frame" for the first screen frame,
//                             "ok denied TEXT" for a refusal, "error …" when the link ends
//   chat TEXT                 sends a chat line
//   upload NAME TEXT          sends a file holding TEXT; "ok" once the agent has all of it
//   heard                     the next chat line from the person at the computer: "ok TEXT"
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "viewer/test_viewer.h"
#include "wire/message.h"

namespace {

std::string rest(std::istringstream& in) {
  std::string text;
  std::getline(in >> std::ws, text);
  return text;
}

std::string admitted(viewer::TestViewer& v) {
  for (;;) {
    auto in = v.next(std::chrono::seconds(20));
    if (!in) return "error " + in.error().text();
    if (in->control && in->control->Type == "denied") return "ok denied " + in->control->Error;
    if (in->sealed && in->sealed->kind == secure::KindFrame) return "ok frame";
  }
}

std::string heard(viewer::TestViewer& v) {
  for (;;) {
    auto f = v.readSealed(std::chrono::seconds(20));
    if (!f) return "error " + f.error().text();
    if (f->kind != secure::KindJSON) continue;
    auto m = wire::Unmarshal(std::string(f->payload.begin(), f->payload.end()));
    if (m && m->Type == "chat") return "ok " + m->Text;
  }
}

}  // namespace

int main() {
  std::unique_ptr<viewer::TestViewer> v;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string answer;
    if (command == "join") {
      std::string relay, id, password;
      in >> relay >> id >> password;
      auto joined = viewer::TestViewer::join(relay, id);
      if (!joined) {
        answer = "error " + joined.error().text();
      } else {
        v = std::move(*joined);
        util::Error e = v->authenticate(password);
        answer = e ? "error " + e.text() : "ok";
      }
    } else if (!v) {
      answer = "error not joined";
    } else if (command == "admitted") {
      answer = admitted(*v);
    } else if (command == "chat") {
      wire::Message m;
      m.Type = "chat";
      m.Text = rest(in);
      util::Error e = v->sendJSON(m);
      answer = e ? "error " + e.text() : "ok";
    } else if (command == "upload") {
      std::string name;
      in >> name;
      auto done = v->upload(name, rest(in));
      answer = done ? "ok" : "error " + done.error().text();
    } else if (command == "heard") {
      answer = heard(*v);
    } else {
      answer = "error unknown command " + command;
    }
    std::cout << answer << std::endl;
  }
}
