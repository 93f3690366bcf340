package com.corvantis.installertest;

import java.util.Map;

/** A silent launcher: answers the "answer" parameter when "text" arrived intact, else -1. */
public final class EchoLauncher {
    private EchoLauncher() {
    }

    public static int clientMain(Map<String, String> parameters) {
        String expected = "\u00fc\ud83d\ude00/x\u0000y";
        if (!expected.equals(parameters.get("text"))) {
            return -1;
        }
        return Integer.parseInt(parameters.get("answer"));
    }
}
