// Request, download, dialog, scheme and input callbacks of the engine layer
// against real pages and small loopback servers (run under xvfb-run). The
// topics are in requests_*_gui_test.cpp, the shared client in
// requests_test_client.h.

#include <gtest/gtest.h>

#include "include/cef_app.h"
#include "include/cef_scheme.h"
#include "tests/test_support.h"

namespace {

// Declares the test schemes as CEF applications do.
class SchemeApp : public CefApp {
public:
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override
    {
        registrar->AddCustomScheme("qxsecure", false, false, false, true, true, false);
        registrar->AddCustomScheme("qxplain", false, false, false, false, true, false);
    }
    IMPLEMENT_REFCOUNTING(SchemeApp);
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new cefengine_test::EngineEnvironment(new SchemeApp()));
    return RUN_ALL_TESTS();
}
