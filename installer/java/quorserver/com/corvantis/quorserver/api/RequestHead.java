package com.corvantis.quorserver.api;

import java.util.Locale;

/** The parts of a whole request head the service looks at: the request line's words and the Host field. */
final class RequestHead {
    final String method;
    final String target;
    // The one Host field's value in lower case; null when there is none or more than one.
    final String host;

    private RequestHead(String method, String target, String host) {
        this.method = method;
        this.target = target;
        this.host = host;
    }

    /** The head of `text` (ending with an empty line), or null when its request line is not "METHOD target HTTP/x". */
    static RequestHead parse(String text) {
        int lineEnd = text.indexOf('\n');
        String[] words = text.substring(0, lineEnd).trim().split(" ");
        if (words.length != 3 || !words[2].startsWith("HTTP/")) {
            return null;
        }
        return new RequestHead(words[0], words[1], onlyHost(text.substring(lineEnd + 1)));
    }

    private static String onlyHost(String fields) {
        String host = null;
        for (String line : fields.split("\r?\n")) {
            if (line.isEmpty()) {
                break;
            }
            int colon = line.indexOf(':');
            if (colon > 0 && line.substring(0, colon).equalsIgnoreCase("Host")) {
                if (host != null) {
                    return null;
                }
                host = line.substring(colon + 1).trim().toLowerCase(Locale.ROOT);
            }
        }
        return host;
    }
}
