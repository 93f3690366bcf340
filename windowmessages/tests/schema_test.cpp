/*
 * Checks the generated windowMessage protobuf classes: their full type names, that a checking
 * parse refuses messages with missing required fields, and that negative coordinates, repeated
 * dropped files and screenshot bytes survive a serialize and parse round trip. It also checks that
 * unknown fields are kept and written after known ones. withId and parses are shared helpers.
 * Messages are built in memory, turned into bytes, and read back into a fresh windowMessage, so
 * each test sees only what the wire form carries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cefclient_messages.pb.h"

namespace {

using cefclient_messages::windowMessage;

windowMessage withId(int id)
{
    windowMessage m;
    m.set_window_id(id);
    return m;
}

// ParseFromString fails when a required field is missing, so this answers whether the bytes form a
// complete message.
bool parses(const std::string& bytes)
{
    windowMessage m;
    return m.ParseFromString(bytes);
}

TEST(Schema, TypeNamesAreTheFullDottedNames)
{
    EXPECT_EQ(windowMessage().GetTypeName(), "cefclient_messages.windowMessage");
    EXPECT_EQ(cefclient_messages::windowMessage_setTitle().GetTypeName(), "cefclient_messages.windowMessage.setTitle");
    EXPECT_EQ(cefclient_messages::windowMessage_ScreenShot().GetTypeName(),
              "cefclient_messages.windowMessage.ScreenShot");
}

TEST(Schema, CheckingParseRejectsMissingRequiredFields)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // SerializePartialAsString writes bytes even when required fields are unset, so incomplete
    // messages can be fed to the checking parse.
    auto build = [](auto fill) {
        windowMessage m;
        fill(m);
        return m.SerializePartialAsString();
    };
    // The two new_window cases show that proxy_auth may be left out, but once it is present its
    // own required fields are checked.
    const std::vector<Case> cases = {
        {"id alone", build([](windowMessage& m) { m.set_window_id(3); }), true},
        {"no id, valid sub-message", build([](windowMessage& m) { m.mutable_set_title()->set_title("t"); }), false},
        {"set_position without time_stamp", build([](windowMessage& m) {
             m.set_window_id(1);
             auto* p = m.mutable_set_position();
             p->set_x(1);
             p->set_y(2);
             p->set_width(3);
             p->set_height(4);
             p->set_completed(false);
         }),
         false},
        {"new_window without proxy_auth", build([](windowMessage& m) {
             m.set_window_id(1);
             auto* w = m.mutable_new_window();
             w->set_url("about:blank");
             w->set_x(0);
             w->set_y(0);
             w->set_width(10);
             w->set_height(10);
             w->set_origin(1);
             w->set_visible(false);
             w->set_window_type("Standard");
             w->set_cache_path("");
             w->set_zoom_enabled(false);
             w->set_exchange_uri("");
             w->set_parent_window_id(0);
         }),
         true},
        {"new_window with proxy_auth missing password", build([](windowMessage& m) {
             m.set_window_id(1);
             auto* w = m.mutable_new_window();
             w->set_url("about:blank");
             w->set_x(0);
             w->set_y(0);
             w->set_width(10);
             w->set_height(10);
             w->set_origin(1);
             w->set_visible(false);
             w->set_window_type("Standard");
             w->set_cache_path("");
             w->set_zoom_enabled(false);
             w->set_exchange_uri("");
             w->set_parent_window_id(0);
             w->mutable_proxy_auth()->set_user("user");
         }),
         false},
        {"empty payload", "", false},
        {"bare word ProcessCreated", "ProcessCreated", false},
        {"bare word closePipes", "closePipes", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parses(c.bytes), c.valid) << c.name;
}

TEST(Schema, NegativeCoordinatesRoundTrip)
{
    windowMessage m = withId(7);
    auto* p = m.mutable_get_position();
    p->set_x(-1920);
    p->set_y(-1);
    p->set_width(800);
    p->set_height(600);
    // A plain serialize is used because the message is complete.
    const std::string bytes = m.SerializeAsString();

    // Eleven bytes for -1 mean x is written as a sign-extended varint, not a zigzag one.
    cefclient_messages::windowMessage_getPosition only_x;
    only_x.set_x(-1);
    EXPECT_EQ(only_x.SerializePartialAsString().size(), 11u);  // tag + ten-byte varint

    windowMessage back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.get_position().x(), -1920);
    EXPECT_EQ(back.get_position().y(), -1);
}

TEST(Schema, UnknownFieldsAreKeptAndWrittenAfterKnownOnes)
{
    windowMessage m = withId(2);
    m.mutable_set_outer_position_from_javascript()->set_x(1);
    m.mutable_set_outer_position_from_javascript()->set_y(2);
    m.mutable_set_outer_position_from_javascript()->set_width(3);
    m.mutable_set_outer_position_from_javascript()->set_height(4);
    m.mutable_set_outer_position_from_javascript()->set_time_stamp(5);
    // Field 36, length-delimited, three bytes: a newer peer's field.
    const std::string unknown = std::string("\xA2\x02\x03", 3) + "abc";
    // The unknown field goes before the known ones, so the test can tell that re-serializing moves
    // it after them.
    const std::string bytes = unknown + m.SerializeAsString();

    windowMessage parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.window_id(), 2);
    const std::string again = parsed.SerializeAsString();
    // Guards the substr calls below from a shorter result.
    ASSERT_GE(again.size(), unknown.size());
    EXPECT_EQ(again.substr(again.size() - unknown.size()), unknown);
    EXPECT_EQ(again.substr(0, again.size() - unknown.size()), m.SerializeAsString());
}

TEST(Schema, DroppedFilesKeepTheirOrder)
{
    windowMessage none = withId(1);
    windowMessage parsed;
    ASSERT_TRUE(parsed.ParseFromString(none.SerializeAsString()));
    // An absent repeated field parses to an empty list, not an error.
    EXPECT_EQ(parsed.dropped_files_size(), 0);

    windowMessage m = withId(1);
    for (const char* path : {"/tmp/a", "/tmp/b c", "/tmp/\xC3\xA9"})
        m.add_dropped_files()->set_path(path);
    ASSERT_TRUE(parsed.ParseFromString(m.SerializeAsString()));
    ASSERT_EQ(parsed.dropped_files_size(), 3);
    EXPECT_EQ(parsed.dropped_files(0).path(), "/tmp/a");
    EXPECT_EQ(parsed.dropped_files(1).path(), "/tmp/b c");
    EXPECT_EQ(parsed.dropped_files(2).path(), "/tmp/\xC3\xA9");

    windowMessage merged = withId(1);
    merged.add_dropped_files()->set_path("/first");
    // MergeFrom appends repeated entries after the existing ones: 1 + 3 = 4, and "/first" keeps
    // index 0.
    merged.MergeFrom(parsed);
    ASSERT_EQ(merged.dropped_files_size(), 4);
    EXPECT_EQ(merged.dropped_files(0).path(), "/first");
}

TEST(Schema, ScreenshotPlanesRoundTrip)
{
    // One pixel wide, two high: red on top, blue below. Planes run bottom row first.
    windowMessage m = withId(9);
    auto* shot = m.mutable_screen_shot();
    shot->set_width(1);
    shot->set_height(2);
    // The length is given explicitly because the bytes contain zeros, which would end a C string
    // early.
    shot->set_image(std::string("\x00\xFF\x00\x00\xFF\x00", 6));
    windowMessage back;
    ASSERT_TRUE(back.ParseFromString(m.SerializeAsString()));
    EXPECT_EQ(back.screen_shot().width(), 1);
    EXPECT_EQ(back.screen_shot().height(), 2);
    EXPECT_EQ(back.screen_shot().image(), std::string("\x00\xFF\x00\x00\xFF\x00", 6));
}

}  // namespace
