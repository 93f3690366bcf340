/*
 * Pins three things: the exact texts of the names shared across processes and pages, the origin
 * OriginOfURL derives from a URL, and the fixed order of the known locales. Each test walks a
 * table in order, so a failing row is reported by its URL or by the two texts that differ.
 */
#include "names.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The executable, the renderer and pages rely on these exact texts.
TEST(Names, ExportedConstantsHaveTheirTexts)
{
    // EXPECT_STREQ compares the texts by content, so each constant must match its expected text
    // character for character.
    const struct {
        const char* actual;
        const char* expected;
    } cases[] = {
        {cefclient::kUrl, "url"},
        {cefclient::kTitle, "title"},
        {cefclient::kPosition, "position"},
        {cefclient::kVisible, "visible"},
        {cefclient::kCustomCloseListenerEnabled, "custom-close-listener-enable"},
        {javascript_commands::kRoot, "cefclient"},
        {javascript_commands::kHandleWindowResizedCommand, "handleWindowResized"},
        {javascript_commands::kHandleWindowClosedCommand, "handleWindowClosed"},
        {javascript_commands::kHandleWindowState, "handleWindowState"},
        {javascript_commands::kHandleWindowVisibility, "handleWindowVisibility"},
        {javascript_commands::kHandleZoomLevel, "handleZoomlevel"},
        {javascript_commands::kHandleDownload, "handleDownload"},
        {javascript_commands::kHandleFileDragDrop, "handleFileDragDrop"},
        {process_messages::kExecuteJS, "ClientRenderer.ExecuteJS"},
        {process_messages::kHandleJSReturn, "Browser.HandleJSReturn"},
        {process_messages::kSetTitle, "ClientRenderer.SetTitle"},
        {process_messages::kSetExchangeURI, "ClientRenderer.SetExchangeURI"},
        {process_messages::kWindowState, "Browser.WindowState"},
        {process_messages::kSetFileDialogState, "Browser.SetFileDialogState"},
        {process_messages::kClearFileDialogState, "Browser.ClearFileDialogState"},
        {process_messages::kFocusedNodeChanged, "ClientRenderer.FocusedNodeChanged"},
        {window_state_keys::kWindowStateChange, "windowStateChange"},
        {window_state_keys::kMaxSizeChange, "maxSizeChange"},
        {window_state_keys::kMinSizeChange, "minSizeChange"},
        {window_state_keys::kIsResizableChange, "isResizableChange"},
        {window_state_keys::kPositionChange, "positionChange"},
        {window_state_keys::kOuterPositionChange, "outerPositionChange"},
        {window_state_keys::kZoomEnabled, "zoomEnabled"},
        {window_state_keys::kOriginInformation, "originInformation"},
        {window_state_keys::kZoomLevel, "zoomLevel"},
        {window_state_keys::kWindowActivate, "windowActivate"},
        {window_state_keys::kAllWindowsActivated, "allWindowsActivated"},
        {window_state_keys::kWindowModal, "windowModal"},
        {window_state_keys::kWindowOnTop, "windowOnTop"},
        {browserwindow_names::kFunctionsChannel, "veskarwindow::functions"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.actual, c.expected);
}

TEST(Names, OriginOfAUrlIsWhatThePagesLocationGives)
{
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:8080/a/b?c#d", "http://127.0.0.1:8080"},
        {"HTTP://Example.COM/", "http://example.com"},
        {"http://example.com:80/", "http://example.com"},
        {"https://example.com:443", "https://example.com"},
        {"https://user:pw@example.com:8443/x", "https://example.com:8443"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"http://[::1]/", "http://[::1]"},
        {"file:///tmp/page.html", "file://"},
        {"data:text/html,<p>x</p>", "null"},
        {"about:blank", "null"},
        {"", "null"},
        {"http:///nohost", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OriginOfURL(c.url), c.origin) << c.url;
}

TEST(Names, KnownLocalesInOrder)
{
    const char* const expected[] = {"en_US", "en_GB", "es_419", "pt_BR", "pt_PT", "zh_CN", "zh_TW"};
    // ASSERT ends the test if the count is not 7, so the loop below never reads past
    // kKnownLocales.
    ASSERT_EQ(browserwindow_names::kKnownLocaleCount, 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_STREQ(browserwindow_names::kKnownLocales[i], expected[i]);
}

}  // namespace
