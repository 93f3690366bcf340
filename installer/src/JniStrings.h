#pragma once

// Strings across JNI as real UTF-8 and UTF-16. JNI's own UTF functions use
// modified UTF-8, which writes NUL and characters outside the BMP
// differently from the UTF-8 the rest of the system speaks.

#include <jni.h>

#include <cstddef>
#include <string>

namespace jni_strings {

// A new local reference to a Java string with the text of `utf8`; null with
// a Java exception pending when the VM cannot make one.
jstring toJava(JNIEnv* env, const std::string& utf8);

// The text of `text` as UTF-8 into `out`; false, with the VM's error left
// pending, when the VM cannot give the characters. `text` must not be null.
bool fromJava(JNIEnv* env, jstring text, std::string& out);

enum class Read { Ok, VmError, Malformed };

// As fromJava, but text that is not well-formed UTF-16 (a lone surrogate) is
// refused, never replaced: Malformed, nothing pending, `badUnit` the offset of
// the first bad unit. For file and user names, where a replaced character
// would name someone else's file or user.
Read fromJavaExact(JNIEnv* env, jstring text, std::string& out, std::size_t& badUnit);

}  // namespace jni_strings
