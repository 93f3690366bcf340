package com.corvantis.installertest;

import java.util.Map;

/** A silent launcher whose clientMain fails. */
public final class ThrowingLauncher {
    private ThrowingLauncher() {
    }

    public static int clientMain(Map<String, String> parameters) {
        throw new IllegalStateException("the silent install failed");
    }
}
