#pragma once

#include <jni.h>

// Binds com.corvantis.dunx.NativeCallback.perform(Map) to the process's
// JailContainerNativeCBHelper, when the class is on the class path.
void bindNativeCallback(JNIEnv* env);
