// Reading the screen of an X server straight from a test, apart from the X headers (their names
// clash with ours).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testx {

// The screen's pixels in x, y, w, h as 0x00RRGGBB, through a connection of its own; empty when
// the display cannot be read. Fast enough to poll while another thread draws.
std::vector<uint32_t> ReadScreen(const std::string& display, int x, int y, int w, int h);

} // namespace testx

namespace testx {

// A plain mapped window of its own connection, for drawing into from elsewhere; closing the
// connection destroys the window.
struct PlainWindow;
PlainWindow* OpenPlainWindow(const std::string& display, int x, int y, int w, int h, unsigned long& id);
void ClosePlainWindow(PlainWindow* window);

} // namespace testx

namespace testx {

// Another program dragging files over a window: an XDND source (version 5, text/uri-list) on a
// connection of its own that sends what the test says and keeps the target's status answers.
struct FakeXdndSource;
struct XdndStatusSeen {
    bool accepted = false;
    std::string action; // the atom's name, empty for None
};
FakeXdndSource* OpenFakeXdndSource(const std::string& display);
void CloseFakeXdndSource(FakeXdndSource* source);
void SendXdndEnter(FakeXdndSource* source, unsigned long target);
void SendXdndPosition(FakeXdndSource* source, unsigned long target, int rootX, int rootY, bool move);
void SendXdndLeave(FakeXdndSource* source, unsigned long target);
// The status messages that came since the last call, in order; waits up to `waitMs` for one.
std::vector<XdndStatusSeen> TakeXdndStatuses(FakeXdndSource* source, int waitMs);

} // namespace testx

namespace testx {

// Puts each letter on a key the keyboard map leaves empty and keeps it there until the keys are
// given back, as xdotool lends a key for a moment (a busy client could read the key after xdotool
// took it back). The keys lent, one a letter; empty when there are too few spare keys.
std::vector<int> LendSpareKeys(const std::string& display, const std::u16string& letters);
void GiveBackSpareKeys(const std::string& display, const std::vector<int>& keys);

} // namespace testx
