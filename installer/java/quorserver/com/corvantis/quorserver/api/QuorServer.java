package com.corvantis.quorserver.api;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;

import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

/**
 * The install service: serves the folders of a static path mapping (URL
 * prefix to folder) over HTTP on a free port of the loopback interface.
 */
public final class QuorServer {
    private static HttpServer server;
    private static ExecutorService executor;

    private QuorServer() {
    }

    /** Starts serving; answers the port. A running server keeps its port. */
    public static synchronized int start(String configuration, Map<?, ?> mapping) throws IOException {
        if (server != null) {
            return server.getAddress().getPort();
        }
        List<Mount> mounts = new ArrayList<>();
        if (mapping != null) {
            for (Map.Entry<?, ?> entry : mapping.entrySet()) {
                mounts.add(new Mount(String.valueOf(entry.getKey()), String.valueOf(entry.getValue())));
            }
        }
        // The longest prefix wins.
        mounts.sort(Comparator.comparingInt((Mount m) -> m.prefix.length()).reversed());

        HttpServer created = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
        ExecutorService pool = Executors.newCachedThreadPool(runnable -> {
            Thread thread = new Thread(runnable, "QuorServer");
            thread.setDaemon(true);
            return thread;
        });
        created.createContext("/", exchange -> serve(exchange, mounts));
        created.setExecutor(pool);
        created.start();
        server = created;
        executor = pool;
        return created.getAddress().getPort();
    }

    public static synchronized boolean isRunning() {
        return server != null;
    }

    public static synchronized void stop() {
        if (server == null) {
            return;
        }
        server.stop(0);
        executor.shutdownNow();
        server = null;
        executor = null;
    }

    private static final class Mount {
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
            // Nothing outside the mapped folder.
            return file.startsWith(folder) ? file : null;
        }
    }

    private static void serve(HttpExchange exchange, List<Mount> mounts) throws IOException {
        try {
            String method = exchange.getRequestMethod();
            if (!method.equals("GET") && !method.equals("HEAD")) {
                send(exchange, 405, "text/plain", "method not allowed".getBytes(), true);
                return;
            }
            String path = exchange.getRequestURI().getPath();
            Path file = null;
            for (Mount mount : mounts) {
                file = mount.resolve(path == null ? "" : path);
                if (file != null) {
                    break;
                }
            }
            if (file != null && Files.isDirectory(file)) {
                file = file.resolve("index.html");
            }
            if (file == null || !Files.isRegularFile(file)) {
                send(exchange, 404, "text/plain", "not found".getBytes(), true);
                return;
            }
            send(exchange, 200, contentType(file), Files.readAllBytes(file), !method.equals("HEAD"));
        } finally {
            exchange.close();
        }
    }

    private static void send(HttpExchange exchange, int status, String type, byte[] body, boolean withBody)
            throws IOException {
        exchange.getResponseHeaders().set("Content-Type", type);
        exchange.getResponseHeaders().set("Cache-Control", "no-store");
        exchange.sendResponseHeaders(status, withBody ? body.length : -1);
        if (withBody) {
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(body);
            }
        }
    }

    private static String contentType(Path file) {
        String name = file.getFileName().toString().toLowerCase(Locale.ROOT);
        if (name.endsWith(".html") || name.endsWith(".htm")) {
            return "text/html; charset=utf-8";
        } else if (name.endsWith(".js")) {
            return "text/javascript; charset=utf-8";
        } else if (name.endsWith(".css")) {
            return "text/css; charset=utf-8";
        } else if (name.endsWith(".json")) {
            return "application/json";
        } else if (name.endsWith(".png")) {
            return "image/png";
        } else if (name.endsWith(".svg")) {
            return "image/svg+xml";
        } else if (name.endsWith(".txt")) {
            return "text/plain; charset=utf-8";
        }
        return "application/octet-stream";
    }
}
