package com.corvantis.example;

import com.corvantis.dunx.ServiceRegistry;

import java.util.Map;

/**
 * The example installer without windows: prints its parameters and answers
 * the "result" parameter (0 without one).
 */
public final class SilentInstaller {
    private SilentInstaller() {
    }

    public static int clientMain(Map<String, String> parameters) {
        System.out.println("silent install into " + parameters.get("veskarroot") + " with services ["
                + ServiceRegistry.registered() + "]");
        String result = parameters.get("result");
        return result == null ? 0 : Integer.parseInt(result);
    }
}
