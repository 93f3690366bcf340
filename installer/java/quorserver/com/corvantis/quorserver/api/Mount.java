package com.corvantis.quorserver.api;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;

/** One entry of the path mapping: a URL prefix and the folder served under it. */
final class Mount {
    final String prefix;
    final Path folder;

    Mount(String prefix, String folder) {
        String trimmed = prefix;
        while (trimmed.endsWith("/")) {
            trimmed = trimmed.substring(0, trimmed.length() - 1);
        }
        this.prefix = trimmed;
        this.folder = Paths.get(folder).toAbsolutePath().normalize();
    }

    /** The file for a request path under this mount, or null. */
    Path resolve(String path) {
        String rest;
        if (path.equals(prefix)) {
            rest = "";
        } else if (path.startsWith(prefix + "/")) {
            rest = path.substring(prefix.length() + 1);
        } else {
            return null;
        }
        Path file = folder.resolve(rest).normalize();
        // Nothing outside the mapped folder, by name ...
        return file.startsWith(folder) ? file : null;
    }

    /** The real path of a regular file for the request path, or null. */
    Path realFile(String path) {
        Path file = resolve(path);
        if (file == null) {
            return null;
        }
        try {
            // ... nor through a symbolic link.
            Path base = folder.toRealPath();
            Path real = file.toRealPath();
            if (Files.isDirectory(real)) {
                real = real.resolve("index.html").toRealPath();
            }
            return real.startsWith(base) && Files.isRegularFile(real, LinkOption.NOFOLLOW_LINKS) ? real : null;
        } catch (IOException | SecurityException e) {
            return null;
        }
    }
}
