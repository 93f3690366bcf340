/*
 * Checks how drag data is built from the URI list, HTML and text that a drag offers. File URIs
 * become decoded file paths. A non-file URI becomes the link. HTML or text alone makes a fragment.
 * A drag that comes from a page reports its file URIs as a link, not as files. Data made with
 * CefDragData::Create is writable, and a clone made from it does not change when the original
 * changes later.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/browser/drag_impl.h"

namespace {

// One row per offered drag: the three offered strings, then the expected kind flags, file names
// and link URL.
struct DragCase {
    std::string uri_list, html, text;
    bool is_file, is_link, is_fragment;
    std::vector<std::string> files;
    std::string link;
};

TEST(DragData, BuiltFromWhatADragOffers)
{
    // In the first row, each CRLF-ended file URI gives one name in order, and "%20" decodes to a
    // space. In the second row, the "#" line is skipped. The sixth row shows that text which is
    // not a URI gives neither a link nor a fragment.
    const DragCase cases[] = {
        {"file:///tmp/a%20b.txt\r\nfile:///tmp/c.pdf\r\n",
         "",
         "",
         true,
         false,
         false,
         {"/tmp/a b.txt", "/tmp/c.pdf"},
         ""},
        {"# comment\r\nhttps://example.test/x\r\n", "", "", false, true, false, {}, "https://example.test/x"},
        {"", "<b>bold</b>", "", false, false, true, {}, ""},
        {"", "", "plain", false, false, true, {}, ""},
        {"", "", "", false, false, false, {}, ""},
        {"not a uri list", "", "", false, false, false, {}, ""},
    };
    for (const auto& c : cases) {
        // No DragSource is passed here, so the file URIs in the first row count as files.
        CefRefPtr<CefDragData> d = cefengine::MakeDragData(c.uri_list, c.html, c.text);
        EXPECT_TRUE(d->IsReadOnly());
        EXPECT_EQ(c.is_file, d->IsFile()) << c.uri_list;
        EXPECT_EQ(c.is_link, d->IsLink()) << c.uri_list;
        EXPECT_EQ(c.is_fragment, d->IsFragment()) << c.html << c.text;
        std::vector<CefString> names;
        d->GetFileNames(names);
        // This is an ASSERT rather than an EXPECT, so the index loop below never reads past either
        // vector.
        ASSERT_EQ(c.files.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(c.files[i], names[i].ToString());
        EXPECT_EQ(c.link, d->GetLinkURL().ToString());
    }
}

TEST(DragData, ADragFromAPageCarriesNoFiles)
{
    // With DragSource::Page, the same kind of file URI is kept only as the link URL, and
    // GetFileNames has nothing to report.
    CefRefPtr<CefDragData> d = cefengine::MakeDragData("file:///etc/passwd\r\n", "", "", cefengine::DragSource::Page);
    EXPECT_FALSE(d->IsFile());
    EXPECT_TRUE(d->IsLink());
    EXPECT_EQ("file:///etc/passwd", d->GetLinkURL().ToString());
}

TEST(DragData, CreatedDataIsWritableAndClonesAreIndependent)
{
    CefRefPtr<CefDragData> d = CefDragData::Create();
    EXPECT_FALSE(d->IsReadOnly());
    d->AddFile("/tmp/x", "x");
    d->SetFragmentText("t");
    // The clone is taken after one file. The second AddFile on d must leave c with exactly one
    // name and the fragment it had.
    CefRefPtr<CefDragData> c = d->Clone();
    d->AddFile("/tmp/y", "y");
    std::vector<CefString> names;
    c->GetFileNames(names);
    EXPECT_EQ(1u, names.size());
    EXPECT_EQ("t", c->GetFragmentText().ToString());
}

}  // namespace
