// The hostile-page fixture with pop-ups as windows of their own, as the
// executable makes them: their page messages reach the test as the main
// window's do.
#pragma once

#include "hostile_page_fixture.h"

namespace hostile {

class PopUpWindows : public HostilePage {
protected:
    void SetUp() override
    {
        HostilePage::SetUp();
        popUpsAsWindows();
    }
};

}  // namespace hostile
