// JavaScriptCore behind the CefV8* interfaces. Renderer main thread only.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "include/cef_v8.h"

namespace cef_renderer {

class V8ExceptionImpl;
struct V8ObjectData;

// One JavaScript global context. Created by the renderer when a frame gets a
// new window object (or by tests around a bare JSCContext).
class V8ContextImpl : public CefV8Context {
public:
    // Takes its own reference to |ctx| and installs the layer's helpers there;
    // must be called before any page script ran in |ctx|.
    static CefRefPtr<V8ContextImpl> Create(JSCContext* ctx, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    // The live context wrapping |ctx|, or empty.
    static CefRefPtr<V8ContextImpl> Find(JSCContext* ctx);
    // Find(), else a new unregistered wrapper (for contexts that reach native
    // code without having been announced, e.g. after they were released).
    static CefRefPtr<V8ContextImpl> FindOrWrap(JSCContext* ctx);

    // True when |ctx| belonged to a context that was released (its document
    // went away or into the page cache).
    static bool IsReleased(JSCContext* ctx);
    // Marks |ctx| as released (a wrapper of a document in the page cache).
    static void MarkReleased(JSCContext* ctx);

    JSCContext* jsc() const { return ctx_; }
    // Tells this context's document from every other of the process.
    uint64_t serial() const { return serial_; }
    // The document is gone: the context stops being usable.
    void Invalidate();
    // An exception left pending on purpose, for the running native call to
    // pass on to its caller.
    void set_rethrow_pending() { rethrow_pending_ = true; }
    bool take_rethrow_pending()
    {
        bool pending = rethrow_pending_;
        rethrow_pending_ = false;
        return pending;
    }
    // Browser and frame are bound once the renderer knows them.
    void SetOwner(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

    // Runs the helper function |name| with |args| (borrowed); returns a new
    // reference to the result, or null when it threw (exception cleared).
    JSCValue* CallHelper(const char* name, std::vector<JSCValue*> args);
    // Same for the method |name| of |object| (borrowed).
    JSCValue* CallMethod(JSCValue* object, const char* name, std::vector<JSCValue*> args);
    // Brings a context back after its document returned from the page cache.
    void Revive();

    // The document goes into the page cache. |anchor| is an object its realm
    // holds out of the page's reach: what the renderer keeps of the document
    // while it sits there lives in it, so that only the engine decides how
    // long the document lives.
    void BeginCaching(JSCValue* anchor);
    // Puts |value| (an object of this context) into the anchor; a weak
    // reference to it (new), or null when the document is not going into the
    // cache or |value| is of another context.
    JSCWeakValue* KeepWhileCached(JSCValue* value);
    // Lets go of the document (after its release): no reference of the
    // renderer keeps it alive any more. |cleared| is connected, with |data|,
    // to the "cleared" signal of a weak reference to its global object (which
    // the engine's collector emits: do no work there). False without an
    // anchor: the context keeps its document as before.
    bool Sleep(GCallback cleared, gpointer data);
    // While sleeping: whether |ctx| wraps the global object of its document.
    bool SleepsIn(JSCContext* ctx) const;
    bool sleeping() const { return global_weak_ != nullptr; }
    // Back from the page cache in |ctx| (the same global, maybe a new wrapper).
    void Wake(JSCContext* ctx);
    // The values kept while cached go back to the page's own references.
    void ForgetKept();
    // Evaluates |code| at global scope; on failure returns null and, when
    // |exception| is given, the exception (the context's exception is cleared).
    JSCValue* Evaluate(const std::string& code, const std::string& url, int start_line,
                       CefRefPtr<CefV8Exception>* exception);

    // CefV8Context:
    CefRefPtr<CefTaskRunner> GetTaskRunner() override;
    bool IsValid() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefFrame> GetFrame() override;
    CefRefPtr<CefV8Value> GetGlobal() override;
    bool Enter() override;
    bool Exit() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override;
    bool Eval(const CefString& code, const CefString& script_url, int start_line, CefRefPtr<CefV8Value>& retval,
              CefRefPtr<CefV8Exception>& exception) override;

private:
    explicit V8ContextImpl(JSCContext* ctx);
    ~V8ContextImpl() override;
    void InstallHelpers();

    JSCContext* ctx_;
    JSCClass* DataClass();

    JSCValue* helpers_ = nullptr;
    JSCClass* data_class_ = nullptr;
    bool valid_ = true;
    // An exception was left pending on purpose (SetRethrowExceptions) for the
    // native call that is running to pass on.
    bool rethrow_pending_ = false;
    bool registered_ = false;
    uint64_t serial_ = 0;
    // While the document sits in the page cache (see BeginCaching).
    JSCValue* anchor_ = nullptr;
    unsigned kept_count_ = 0;
    JSCWeakValue* anchor_weak_ = nullptr;
    JSCWeakValue* helpers_weak_ = nullptr;
    JSCWeakValue* global_weak_ = nullptr;
    // Classes registered in wrappers of the global that went: objects of the
    // page may still use them.
    std::vector<JSCClass*> retired_classes_;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<CefFrame> frame_;

    friend class V8ValueImpl;
    IMPLEMENT_REFCOUNTING(V8ContextImpl);
};

// Makes |context| current for the lifetime of the object (as CEF does around
// its own callbacks into the application).
class ScopedCurrentContext {
public:
    explicit ScopedCurrentContext(CefRefPtr<V8ContextImpl> context);
    ~ScopedCurrentContext();

private:
    bool pushed_;
    ScopedCurrentContext(const ScopedCurrentContext&) = delete;
    ScopedCurrentContext& operator=(const ScopedCurrentContext&) = delete;
};

// The innermost current context as the implementation type, or empty.
CefRefPtr<V8ContextImpl> CurrentContextImpl();
// The outermost current context, or empty.
CefRefPtr<V8ContextImpl> EnteredContextImpl();

class V8ExceptionImpl : public CefV8Exception {
public:
    // From a JSC exception; |code| and |start_line| (when known) give the text
    // of the failing line.
    static CefRefPtr<V8ExceptionImpl> FromJSC(JSCException* exception, const std::string* code, int start_line);
    V8ExceptionImpl(const std::string& message, const std::string& source_line, const std::string& resource, int line,
                    int column);

    CefString GetMessage() override { return message_; }
    CefString GetSourceLine() override { return source_line_; }
    CefString GetScriptResourceName() override { return resource_; }
    int GetLineNumber() override { return line_; }
    int GetStartPosition() override { return 0; }
    int GetEndPosition() override { return 0; }
    int GetStartColumn() override { return column_; }
    int GetEndColumn() override { return column_ + 1; }

private:
    std::string message_;
    std::string source_line_;
    std::string resource_;
    int line_;
    int column_;
    IMPLEMENT_REFCOUNTING(V8ExceptionImpl);
};

class V8ValueImpl : public CefV8Value {
public:
    enum class Type {
        kUndefined,
        kNull,
        kBool,
        kNumber,
        kString,
        kObject,  // objects, arrays, functions
        kOther,   // symbols and other engine values
    };

    // Wraps a JSC value (borrowed; a reference is taken for objects).
    static CefRefPtr<V8ValueImpl> FromJSC(JSCValue* value);
    static CefRefPtr<V8ValueImpl> Primitive(Type type, bool b, double d, std::string s);

    // A new reference to this value in |ctx| (primitives are made there,
    // objects are used as they are).
    JSCValue* ToJSC(JSCContext* ctx);
    Type type() const { return type_; }
    JSCValue* object() const { return object_; }

    // CefV8Value:
    bool IsValid() override;
    bool IsUndefined() override { return type_ == Type::kUndefined; }
    bool IsNull() override { return type_ == Type::kNull; }
    bool IsBool() override { return type_ == Type::kBool; }
    bool IsInt() override;
    bool IsUInt() override;
    bool IsDouble() override { return type_ == Type::kNumber; }
    bool IsDate() override;
    bool IsString() override { return type_ == Type::kString; }
    bool IsObject() override { return type_ == Type::kObject; }
    bool IsArray() override;
    bool IsArrayBuffer() override;
    bool IsFunction() override;
    bool IsSame(CefRefPtr<CefV8Value> that) override;
    bool GetBoolValue() override;
    int32_t GetIntValue() override;
    uint32_t GetUIntValue() override;
    double GetDoubleValue() override;
    cef_time_t GetDateValue() override;
    CefString GetStringValue() override;
    bool IsUserCreated() override { return user_created_; }
    bool HasException() override { return exception_ != nullptr; }
    CefRefPtr<CefV8Exception> GetException() override { return exception_.get(); }
    bool ClearException() override;
    bool WillRethrowExceptions() override { return rethrow_; }
    bool SetRethrowExceptions(bool rethrow) override;
    bool HasValue(const CefString& key) override;
    bool HasValue(int index) override;
    bool DeleteValue(const CefString& key) override;
    bool DeleteValue(int index) override;
    CefRefPtr<CefV8Value> GetValue(const CefString& key) override;
    CefRefPtr<CefV8Value> GetValue(int index) override;
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) override;
    bool SetValue(int index, CefRefPtr<CefV8Value> value) override;
    bool SetValue(const CefString& key, AccessControl settings, PropertyAttribute attribute) override;
    bool GetKeys(std::vector<CefString>& keys) override;
    bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) override;
    CefRefPtr<CefBaseRefCounted> GetUserData() override;
    int GetExternallyAllocatedMemory() override { return 0; }
    int AdjustExternallyAllocatedMemory(int change_in_bytes) override { return 0; }
    int GetArrayLength() override;
    CefRefPtr<CefV8ArrayBufferReleaseCallback> GetArrayBufferReleaseCallback() override;
    bool NeuterArrayBuffer() override;
    CefString GetFunctionName() override;
    CefRefPtr<CefV8Handler> GetFunctionHandler() override;
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) override;
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList& arguments) override;

    // Internal: marks values made by the application.
    void set_user_created() { user_created_ = true; }
    // Per-object data kept by the layer (user data, accessor, handler...).
    V8ObjectData* GetObjectData(bool create);

private:
    V8ValueImpl() = default;
    ~V8ValueImpl() override;
    // The context object values belong to (never empty for kObject).
    CefRefPtr<V8ContextImpl> OwnerContext();
    // Clears the pending exception of |ctx| after an object operation; keeps
    // it in |exception_|. Returns true when there was one.
    bool TakeException(JSCContext* ctx);

    Type type_ = Type::kUndefined;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    JSCValue* object_ = nullptr;
    bool user_created_ = false;
    bool rethrow_ = false;
    CefRefPtr<V8ExceptionImpl> exception_;

    friend class V8ContextImpl;
    friend struct V8ValueFactory;
    IMPLEMENT_REFCOUNTING(V8ValueImpl);
};

// A stack trace parsed from an Error's `stack` text (JavaScriptCore's
// "function@url:line:column" lines), at most |frame_limit| frames.
CefRefPtr<CefV8StackTrace> StackTraceFromString(const std::string& stack, int frame_limit);

// Makes a JavaScript function in |ctx| whose calls go to |handler| under
// |name|. Returns a new reference.
JSCValue* MakeNativeFunction(V8ContextImpl* ctx, const std::string& name, CefRefPtr<CefV8Handler> handler);

// Makes the raw native function used by extensions: it is called as
// f(thisValue, argumentsObject). Returns a new reference.
JSCValue* MakeRawNativeFunction(JSCContext* ctx, const std::string& name, CefRefPtr<CefV8Handler> handler);

}  // namespace cef_renderer
