package com.corvantis.installertest;

import com.corvantis.dunx.NativeCallback;

import java.util.HashMap;
import java.util.Map;

/** A silent launcher that hands a map to the native callback. */
public final class CallbackLauncher {
    private CallbackLauncher() {
    }

    public static int clientMain(Map<String, String> parameters) {
        Map<String, String> values = new HashMap<>();
        values.put("proxyCredential", "user:p\u00e4ss\ud83d\ude00");
        values.put("from", parameters.get("veskarroot"));
        NativeCallback.perform(values);
        return 5;
    }

    /** What a call without a native callback raises. */
    public static String performWithoutCallback() {
        try {
            NativeCallback.perform(new HashMap<>());
            return "nothing raised";
        } catch (IllegalStateException e) {
            return e.getMessage();
        }
    }
}
