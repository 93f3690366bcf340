/*
 * Connects a Java class's static native perform(Map) to the process-wide
 * JailContainerNativeCBHelper callback. perform copies the Java map into a std::map of strings,
 * turning each key and value into text with String.valueOf, then calls the installed callback on
 * the calling Java thread. Failures on either side go back to Java as pending exceptions, so no
 * C++ exception crosses the JNI boundary.
 */
#include "NativeCallbackBridge.h"

#include <functional>
#include <map>
#include <string>

#include "JailContainerNativeCBHelper.h"
#include "JavaRuntime.h"
#include "JniStrings.h"

namespace {

void throwJava(JNIEnv* env, const char* className, const std::string& message)
{
    // If the class cannot be found, FindClass's own error is left pending instead.
    if (jclass exceptionClass = env->FindClass(className))
        env->ThrowNew(exceptionClass, message.c_str());
}

// The text of String.valueOf(object) as UTF-8; false with an exception pending.
bool textOf(JNIEnv* env, jobject object, std::string& out)
{
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr)
        return false;
    jmethodID valueOf = env->GetStaticMethodID(stringClass, "valueOf", "(Ljava/lang/Object;)Ljava/lang/String;");
    if (valueOf == nullptr)
        return false;
    // String.valueOf turns a null key or value into "null" and anything else into its toString().
    auto text = static_cast<jstring>(env->CallStaticObjectMethod(stringClass, valueOf, object));
    env->DeleteLocalRef(stringClass);
    if (text == nullptr)
        return false;
    const bool read = jni_strings::fromJava(env, text, out);
    env->DeleteLocalRef(text);
    return read;
}

// The entries of a java.util.Map; false with an exception pending.
bool readMap(JNIEnv* env, jobject map, std::map<std::string, std::string>& out)
{
    jclass mapClass = env->FindClass("java/util/Map");
    jclass iteratorClass = env->FindClass("java/util/Iterator");
    jclass entryClass = env->FindClass("java/util/Map$Entry");
    jclass setClass = env->FindClass("java/util/Set");
    if (!mapClass || !iteratorClass || !entryClass || !setClass)
        return false;
    jmethodID entrySet = env->GetMethodID(mapClass, "entrySet", "()Ljava/util/Set;");
    jmethodID iterator = env->GetMethodID(setClass, "iterator", "()Ljava/util/Iterator;");
    jmethodID hasNext = env->GetMethodID(iteratorClass, "hasNext", "()Z");
    jmethodID next = env->GetMethodID(iteratorClass, "next", "()Ljava/lang/Object;");
    jmethodID getKey = env->GetMethodID(entryClass, "getKey", "()Ljava/lang/Object;");
    jmethodID getValue = env->GetMethodID(entryClass, "getValue", "()Ljava/lang/Object;");
    if (!entrySet || !iterator || !hasNext || !next || !getKey || !getValue)
        return false;
    jobject entries = env->CallObjectMethod(map, entrySet);
    jobject it = entries ? env->CallObjectMethod(entries, iterator) : nullptr;
    bool ok = it != nullptr;
    // Stops at the first failure: ok turns false, or an exception from hasNext ends the loop, and
    // the exception stays pending for Java.
    while (ok && env->CallBooleanMethod(it, hasNext) && !env->ExceptionCheck()) {
        jobject entry = env->CallObjectMethod(it, next);
        jobject key = entry ? env->CallObjectMethod(entry, getKey) : nullptr;
        jobject value = entry ? env->CallObjectMethod(entry, getValue) : nullptr;
        std::string keyText;
        std::string valueText;
        ok = !env->ExceptionCheck() && textOf(env, key, keyText) && textOf(env, value, valueText);
        // Distinct Java keys with the same text collapse: an Integer 1 and a String "1" both
        // become "1", and the later entry wins.
        if (ok)
            out[keyText] = valueText;
        // References for each entry are freed every round, so a large map does not fill the native
        // frame's local-reference table.
        env->DeleteLocalRef(value);
        env->DeleteLocalRef(key);
        env->DeleteLocalRef(entry);
    }
    env->DeleteLocalRef(it);
    env->DeleteLocalRef(entries);
    return ok && !env->ExceptionCheck();
}

void JNICALL perform(JNIEnv* env, jclass, jobject map)
{
    if (map == nullptr) {
        throwJava(env, "java/lang/NullPointerException", "values is null");
        return;
    }
    std::map<std::string, std::string> values;
    // readMap leaves its exception pending, and Java sees it when perform returns.
    if (!readMap(env, map, values))
        return;
    try {
        JailContainerNativeCBHelper::getInstance()->performCallback(values);
    } catch (const std::bad_function_call&) {
        throwJava(env, "java/lang/IllegalStateException", "No native callback installed");
    } catch (const std::exception& e) {
        throwJava(env, "java/lang/IllegalStateException", e.what());
    }
}

}  // namespace

void bindNativeCallback(JNIEnv* env)
{
    jclass bridge = env->FindClass("com/corvantis/dunx/NativeCallback");
    if (bridge == nullptr) {
        env->ExceptionClear();  // not on this class path: nothing to bind
        return;
    }
    JNINativeMethod method{const_cast<char*>("perform"), const_cast<char*>("(Ljava/util/Map;)V"),
                           reinterpret_cast<void*>(&perform)};
    // A failed registration is printed and cleared, so the VM start goes on without the binding.
    if (env->RegisterNatives(bridge, &method, 1) != JNI_OK)
        describeJavaException(env);
    env->DeleteLocalRef(bridge);
}
