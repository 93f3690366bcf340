package com.corvantis.dunx;

import java.util.Map;

/**
 * Hands a string map to the native side of the installer (for instance
 * proxy credentials under "proxyCredential"). The launcher binds the method
 * when it starts the VM.
 */
public final class NativeCallback {
    private NativeCallback() {
    }

    /** Throws IllegalStateException when the native side has no callback. */
    public static native void perform(Map<String, String> values);
}
