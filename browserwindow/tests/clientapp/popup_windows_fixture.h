// The hostile-page fixture with pop-ups as windows of their own, as the
// executable makes them: their page messages reach the test as the main
// window's do.
#pragma once

#include <vector>

#include "hostile_page_fixture.h"

namespace hostile {

class PopUpWindows : public HostilePage {
protected:
    void SetUp() override
    {
        HostilePage::SetUp();
        popUpNotifier_ = new bwtest::RecordingNotifier();
        notifier_->makePopUpClient = [this]() -> CefRefPtr<CefClient> {
            CefRefPtr<RecordingHandler> popUp = new RecordingHandler(popUpNotifier_.get());
            popUp->RegisterProcessMessageDelegates(pageMessages_.get());
            popUps_.push_back(popUp);
            return popUp.get();
        };
    }
    void TearDown() override
    {
        notifier_->makePopUpClient = nullptr;
        for (auto& popUp : popUps_) {
            if (popUp->mainBrowser()) {
                const int closed = popUpNotifier_->closed;
                popUp->mainBrowser()->GetHost()->CloseBrowser(true);
                RunUntil([&] { return popUpNotifier_->closed > closed; });
            }
            popUp->ReleaseWindowReferences();
        }
        popUps_.clear();
        popUpNotifier_ = nullptr;
        HostilePage::TearDown();
    }

    CefRefPtr<bwtest::RecordingNotifier> popUpNotifier_;
    // Each records the load errors of its window.
    std::vector<CefRefPtr<RecordingHandler>> popUps_;
};

}  // namespace hostile
