/*
 * Converts between C++ UTF-8 strings and Java strings as UTF-16 units through NewString and
 * GetStringChars, so JNI's modified UTF-8 is never involved. fromJava replaces malformed text, and
 * fromJavaExact reports where it starts.
 */
#include "JniStrings.h"

#include <limits>

#include "foundation/i18n/unicode.h"

namespace jni_strings {

jstring toJava(JNIEnv* env, const std::string& utf8)
{
    const std::u16string text = foundation::i18n::to_ustring(utf8);
    // jsize is a 32-bit jint, so a text longer than 2^31-1 units cannot be handed to NewString.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
        // If FindClass fails, its own exception is left pending, so null still comes back with
        // one.
        if (jclass error = env->FindClass("java/lang/OutOfMemoryError"))
            env->ThrowNew(error, "string too long for Java");
        return nullptr;
    }
    static_assert(sizeof(jchar) == sizeof(char16_t), "jchar is a UTF-16 unit");
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

namespace {

Read convert(JNIEnv* env, jstring text, std::string& out, foundation::i18n::on_invalid mode, std::size_t& badUnit)
{
    const jsize length = env->GetStringLength(text);
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (chars == nullptr)
        return Read::VmError;
    Read result = Read::Ok;
    try {
        out = foundation::i18n::to_string(
            std::u16string_view(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(length)), mode);
    } catch (const foundation::i18n::conversion_error& e) {
        // out keeps its old contents here, since it is assigned only after a complete conversion.
        badUnit = e.offset();
        result = Read::Malformed;
    }
    env->ReleaseStringChars(text, chars);
    return result;
}

}  // namespace

bool fromJava(JNIEnv* env, jstring text, std::string& out)
{
    std::size_t unused = 0;
    return convert(env, text, out, foundation::i18n::on_invalid::replace, unused) == Read::Ok;
}

Read fromJavaExact(JNIEnv* env, jstring text, std::string& out, std::size_t& badUnit)
{
    return convert(env, text, out, foundation::i18n::on_invalid::fail, badUnit);
}

}  // namespace jni_strings
