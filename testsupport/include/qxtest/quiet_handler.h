#pragma once

// A host event handler that ignores every event: the base of test hosts
// that care about a few.

#include <string>

#include "IEventHandler.h"

namespace qxtest {

class QuietHandler : public webwindow_util::IEventHandler {
public:
    void onWindowPropertyChanged(const char*, std::string) override {}
    void onWindowFlagChanged(const char*, bool) override {}
    void onPositionChanged(int, int, int, int, bool) override {}
    void onWindowClosing() override {}
    void onDownloadEvent(std::string, std::string) override {}
    void onLoadFinished() override {}
};

}  // namespace qxtest
