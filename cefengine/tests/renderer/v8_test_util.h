#pragma once

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <functional>
#include <string>

#include "include/cef_v8.h"
#include "src/common/threads.h"
#include "src/renderer/v8_impl.h"

namespace v8_test {

// The binding is called on the web process's main thread only (checked in
// debug builds); here the test's main thread plays that thread.
class RendererThreadEnvironment : public ::testing::Environment {
public:
    void SetUp() override { cefengine::StartRendererThreads(); }
};
inline ::testing::Environment* const kRendererThread =
    ::testing::AddGlobalTestEnvironment(new RendererThreadEnvironment());

// A CefV8Handler from a lambda.
class FnHandler : public CefV8Handler {
public:
    using Fn = std::function<bool(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                  CefRefPtr<CefV8Value>&, CefString&)>;
    explicit FnHandler(Fn fn) : fn_(std::move(fn)) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override
    {
        return fn_(name, object, arguments, retval, exception);
    }

private:
    Fn fn_;
    IMPLEMENT_REFCOUNTING(FnHandler);
};

// A bare JavaScriptCore context wrapped as the layer does for a frame.
class ContextFixture {
public:
    ContextFixture()
    {
        jsc_ = jsc_context_new();
        context_ = cef_renderer::V8ContextImpl::Create(jsc_, nullptr, nullptr);
    }
    ~ContextFixture()
    {
        context_ = nullptr;
        g_object_unref(jsc_);
    }
    CefRefPtr<cef_renderer::V8ContextImpl> context() { return context_; }

    // Evaluates and returns the value (fails the test on an exception).
    CefRefPtr<CefV8Value> Eval(const std::string& code)
    {
        CefRefPtr<CefV8Value> retval;
        CefRefPtr<CefV8Exception> exception;
        bool ok = context_->Eval(code, "test://eval", 1, retval, exception);
        EXPECT_TRUE(ok) << code << " threw " << (exception ? exception->GetMessage().ToString() : "");
        return retval;
    }
    std::string EvalString(const std::string& code)
    {
        CefRefPtr<CefV8Value> v = Eval(code);
        return v && v->IsString() ? v->GetStringValue().ToString() : "<not a string>";
    }

private:
    JSCContext* jsc_;
    CefRefPtr<cef_renderer::V8ContextImpl> context_;
};

}  // namespace v8_test
