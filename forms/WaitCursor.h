#pragma once

namespace kartoteka {

// Shows the wait cursor over every window for as long as it lives. Loading
// or saving a big register takes a moment, and a command that fails throws
// past this guard, which puts the cursor back before the error box appears.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace kartoteka
