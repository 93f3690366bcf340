#pragma once

#include <cstddef>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_task.h"
#include "include/internal/cef_time.h"

// JavaScript values and contexts of the renderer process. The engine behind
// them is JavaScriptCore; the names and rules are those a V8 user expects:
// every call happens on the renderer's main thread (TID_RENDERER).

typedef enum {
    V8_ACCESS_CONTROL_DEFAULT = 0,
    V8_ACCESS_CONTROL_ALL_CAN_READ = 1,
    V8_ACCESS_CONTROL_ALL_CAN_WRITE = 1 << 1,
    V8_ACCESS_CONTROL_PROHIBITS_OVERWRITING = 1 << 2,
} cef_v8_accesscontrol_t;

typedef enum {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
} cef_v8_propertyattribute_t;

class CefV8Exception;
class CefV8Handler;
class CefV8StackFrame;
class CefV8Value;

// A JavaScript global context: one per frame and document. It becomes invalid
// when its document goes away (navigation, frame removal, page closed).
class CefV8Context : public virtual CefBaseRefCounted {
public:
    // The context whose code runs now: the innermost entered context, or the
    // context of the native function being called. Empty outside JavaScript.
    static CefRefPtr<CefV8Context> GetCurrentContext();
    // The context entered first in the current call stack.
    static CefRefPtr<CefV8Context> GetEnteredContext();
    static bool InContext();

    // Runs tasks on the renderer's main thread.
    virtual CefRefPtr<CefTaskRunner> GetTaskRunner() = 0;
    virtual bool IsValid() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetFrame() = 0;
    virtual CefRefPtr<CefV8Value> GetGlobal() = 0;
    // Enter() makes this context current until the matching Exit().
    virtual bool Enter() = 0;
    virtual bool Exit() = 0;
    virtual bool IsSame(CefRefPtr<CefV8Context> that) = 0;
    // Evaluates |code| at global scope. On failure returns false and fills
    // |exception|; |start_line| is 1-based (0 counts as 1).
    virtual bool Eval(const CefString& code, const CefString& script_url, int start_line, CefRefPtr<CefV8Value>& retval,
                      CefRefPtr<CefV8Exception>& exception) = 0;
};

typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

// Native side of a JavaScript function (CefV8Value::CreateFunction) or of a
// `native function NAME();` declaration of an extension.
class CefV8Handler : public virtual CefBaseRefCounted {
public:
    // Returns true when handled: a non-empty |exception| is then thrown in the
    // page as an Error with that message, otherwise |retval| (or undefined) is
    // returned. An unhandled call returns undefined.
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                         CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

// Accessor properties declared with CefV8Value::SetValue(key, settings, ...).
class CefV8Accessor : public virtual CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object, const CefRefPtr<CefV8Value> value,
                     CefString& exception) = 0;
};

// Named and indexed interception for objects made with CreateObject.
class CefV8Interceptor : public virtual CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Get(int index, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object, const CefRefPtr<CefV8Value> value,
                     CefString& exception) = 0;
    virtual bool Set(int index, const CefRefPtr<CefV8Value> object, const CefRefPtr<CefV8Value> value,
                     CefString& exception) = 0;
};

// A JavaScript exception. Lines are 1-based, columns 0-based.
class CefV8Exception : public virtual CefBaseRefCounted {
public:
    virtual CefString GetMessage() = 0;
    virtual CefString GetSourceLine() = 0;
    virtual CefString GetScriptResourceName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetStartPosition() = 0;
    virtual int GetEndPosition() = 0;
    virtual int GetStartColumn() = 0;
    virtual int GetEndColumn() = 0;
};

// Called when the JavaScript engine no longer needs an ArrayBuffer's memory.
class CefV8ArrayBufferReleaseCallback : public virtual CefBaseRefCounted {
public:
    virtual void ReleaseBuffer(void* buffer) = 0;
};

// A JavaScript value. Values made with the Create* functions need a current
// context only for objects, arrays and functions; primitives may be made
// anywhere on the renderer thread and used in any context.
class CefV8Value : public virtual CefBaseRefCounted {
public:
    typedef cef_v8_accesscontrol_t AccessControl;
    typedef cef_v8_propertyattribute_t PropertyAttribute;

    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int32_t value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    // A Date; needs a current context.
    static CefRefPtr<CefV8Value> CreateDate(const cef_time_t& date);
    static CefRefPtr<CefV8Value> CreateString(const CefString& value);
    // A plain object; needs a current context. With an accessor, properties
    // declared through SetValue(key, settings, attribute) call it; with an
    // interceptor, string-keyed reads and writes ask it first (numeric keys
    // go to its index variants).
    static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                              CefRefPtr<CefV8Interceptor> interceptor = nullptr);
    // An array of |length| undefined elements; needs a current context.
    static CefRefPtr<CefV8Value> CreateArray(int length);
    // An ArrayBuffer over |buffer| (not copied); |release_callback| is told
    // when the engine lets go of it. Needs a current context.
    static CefRefPtr<CefV8Value> CreateArrayBuffer(void* buffer, size_t length,
                                                   CefRefPtr<CefV8ArrayBufferReleaseCallback> release_callback);
    // A function whose calls go to |handler|; needs a current context.
    static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

    virtual bool IsValid() = 0;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    // An integral number in the int32 range.
    virtual bool IsInt() = 0;
    // An integral number in the uint32 range.
    virtual bool IsUInt() = 0;
    // Any number.
    virtual bool IsDouble() = 0;
    virtual bool IsDate() = 0;
    virtual bool IsString() = 0;
    virtual bool IsObject() = 0;
    virtual bool IsArray() = 0;
    virtual bool IsArrayBuffer() = 0;
    virtual bool IsFunction() = 0;
    // Same primitive value, or the same object.
    virtual bool IsSame(CefRefPtr<CefV8Value> that) = 0;

    virtual bool GetBoolValue() = 0;
    virtual int32_t GetIntValue() = 0;
    virtual uint32_t GetUIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual cef_time_t GetDateValue() = 0;
    virtual CefString GetStringValue() = 0;

    // Object values.
    virtual bool IsUserCreated() = 0;
    virtual bool HasException() = 0;
    virtual CefRefPtr<CefV8Exception> GetException() = 0;
    virtual bool ClearException() = 0;
    virtual bool WillRethrowExceptions() = 0;
    virtual bool SetRethrowExceptions(bool rethrow) = 0;
    virtual bool HasValue(const CefString& key) = 0;
    virtual bool HasValue(int index) = 0;
    virtual bool DeleteValue(const CefString& key) = 0;
    virtual bool DeleteValue(int index) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(const CefString& key) = 0;
    virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
    // With V8_PROPERTY_ATTRIBUTE_NONE this is an ordinary assignment (setters
    // run, as for document.title); other attributes define an own property.
    virtual bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) = 0;
    virtual bool SetValue(int index, CefRefPtr<CefV8Value> value) = 0;
    // Declares an accessor property served by the object's CefV8Accessor.
    virtual bool SetValue(const CefString& key, AccessControl settings, PropertyAttribute attribute) = 0;
    virtual bool GetKeys(std::vector<CefString>& keys) = 0;
    // User data is kept by this layer for objects made with CreateObject,
    // CreateArray or CreateFunction, and found again from any value that
    // refers to the same object.
    virtual bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) = 0;
    virtual CefRefPtr<CefBaseRefCounted> GetUserData() = 0;
    virtual int GetExternallyAllocatedMemory() = 0;
    virtual int AdjustExternallyAllocatedMemory(int change_in_bytes) = 0;

    virtual int GetArrayLength() = 0;
    virtual CefRefPtr<CefV8ArrayBufferReleaseCallback> GetArrayBufferReleaseCallback() = 0;
    virtual bool NeuterArrayBuffer() = 0;

    virtual CefString GetFunctionName() = 0;
    virtual CefRefPtr<CefV8Handler> GetFunctionHandler() = 0;
    // Calls the function with |object| as `this` (undefined when empty) in the
    // current context. Returns the result, or empty when it threw (see
    // HasException/GetException; rethrown when SetRethrowExceptions(true)).
    virtual CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments) = 0;
    virtual CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                             CefRefPtr<CefV8Value> object,
                                                             const CefV8ValueList& arguments) = 0;
};

// The JavaScript call stack at some moment.
class CefV8StackTrace : public virtual CefBaseRefCounted {
public:
    // The stack of the current context, innermost frame first.
    static CefRefPtr<CefV8StackTrace> GetCurrent(int frame_limit);

    virtual bool IsValid() = 0;
    virtual int GetFrameCount() = 0;
    virtual CefRefPtr<CefV8StackFrame> GetFrame(int index) = 0;
};

class CefV8StackFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual CefString GetScriptName() = 0;
    virtual CefString GetScriptNameOrSourceURL() = 0;
    virtual CefString GetFunctionName() = 0;
    virtual int GetLineNumber() = 0;
    virtual int GetColumn() = 0;
    virtual bool IsEval() = 0;
    virtual bool IsConstructor() = 0;
};

// Registers a JavaScript extension for every context created afterwards in
// this renderer. |javascript_code| is evaluated at global scope; each
// `native function NAME();` in it declares a function whose calls go to
// |handler|->Execute("NAME", ...). Call from OnWebKitInitialized.
bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler);
