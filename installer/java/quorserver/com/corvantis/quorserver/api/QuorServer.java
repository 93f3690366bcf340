package com.corvantis.quorserver.api;

import java.io.Closeable;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Map;

/**
 * The install service: serves the folders of a static path mapping (URL
 * prefix to folder) over HTTP on one port held on both loopback addresses,
 * 127.0.0.1 and ::1 (127.0.0.1 alone where the machine has no IPv6
 * loopback), so that no other process can answer at localhost:<port>; it
 * does not start when no port is free on both.
 *
 * <p>Any local process can connect to a loopback port: a connection whose
 * other end is not a socket that a process of the user the service runs as
 * holds (the kernel's socket-diag interface, asked for that one socket,
 * tells) is closed before anything is read, so other users' processes take
 * no room and cannot make the check slow. Against the user's own clients the service bounds
 * what a client can hold: one thread accepts, reads every request head and
 * writes every answer, all without blocking, so no answer holds up another.
 * It drops a client
 * whose head is not complete within the header time-out, and resets an answer
 * whose client takes nothing for the idle time-out or falls behind the
 * minimum rate (judged per rate window on a small socket send buffer, so that
 * what was handed to the kernel is close to what the client took). At most
 * {@code maxConnections} connections are sending their request head or
 * waiting for room to be answered, and as many again may be answered, so
 * answers in progress never leave a newcomer without room; an answer small
 * enough to go at once (an error, a HEAD answer, a small file) does not wait
 * for that room. A newcomer that finds no room pushes out the oldest
 * connection that has sent nothing yet, else the oldest still sending its
 * head; requests already received stay, and when every connection holds a
 * whole request newcomers wait to be accepted until answers end; a request
 * waits for room at most the wait time-out (then it is answered 503), and one
 * whose client went away meanwhile is dropped at once. Every connection
 * carries one request: what a client sends after its request head is read and
 * dropped, and once its answer is whole the connection is closed when the
 * client closes its end (or after the idle time-out), so that a close with
 * unread input never resets the answer away.
 * When accepting fails (out of descriptors, say) the service pauses accepting
 * for a moment and goes on.
 *
 * <p>Only requests for a path ({@code GET /...}) whose one {@code Host} field
 * names the service's own address and port ({@code 127.0.0.1:<port>} or
 * {@code [::1]:<port>} or {@code localhost:<port>}) are answered, 400 otherwise: a page of another
 * origin whose name was made to point at 127.0.0.1 cannot read the files. Only
 * files whose real path lies inside the real path of their mapped folder are
 * served.
 *
 * <p>Settings, as Java system properties read when the service starts (for
 * example through JAVA_TOOL_OPTIONS):
 * <ul>
 * <li>{@value #MAX_CLIENTS}: not used any more (answers no longer wait for one of a fixed set of
 *     writers);
 * <li>{@value #MAX_CONNECTIONS}: connections sending their request head or waiting for room to be
 *     answered, and as many again being answered, default 64 (at least 2);
 * <li>{@value #HEADER_TIMEOUT}: milliseconds a client has to send its request head, default 10000;
 * <li>{@value #IDLE_TIMEOUT}: milliseconds an answer may wait for the client to take data, default 30000;
 * <li>{@value #MIN_RATE}: bytes per second a client must take of an answer, judged at the end of each
 *     rate window, default 65536;
 * <li>{@value #RATE_WINDOW}: milliseconds of a rate window, default 2000;
 * <li>{@value #WAIT_TIMEOUT}: milliseconds a whole request may wait for room to be answered before it is
 *     answered 503, default 30000.
 * </ul>
 */
public final class QuorServer {
    /** Read by earlier versions; ignored. */
    public static final String MAX_CLIENTS = "quorserver.maxClients";
    public static final String MAX_CONNECTIONS = "quorserver.maxConnections";
    public static final String HEADER_TIMEOUT = "quorserver.headerTimeoutMillis";
    public static final String IDLE_TIMEOUT = "quorserver.idleTimeoutMillis";
    public static final String MIN_RATE = "quorserver.minBytesPerSecond";
    public static final String RATE_WINDOW = "quorserver.rateWindowMillis";
    public static final String WAIT_TIMEOUT = "quorserver.waitTimeoutMillis";
    private static final int DEFAULT_MAX_CONNECTIONS = 64;
    private static final int DEFAULT_HEADER_TIMEOUT = 10000;
    private static final int DEFAULT_IDLE_TIMEOUT = 30000;
    private static final int DEFAULT_MIN_RATE = 65536;
    private static final int DEFAULT_RATE_WINDOW = 2000;
    private static final int DEFAULT_WAIT_TIMEOUT = 30000;

    private static Server server;

    private QuorServer() {
    }

    /** Starts serving; answers the port. A running server keeps its port; one whose thread ended is replaced. */
    public static synchronized int start(String configuration, Map<?, ?> mapping) throws IOException {
        if (server != null) {
            if (server.alive()) {
                return server.port();
            }
            server.stop();
            server = null;
        }
        List<Mount> mounts = new ArrayList<>();
        if (mapping != null) {
            for (Map.Entry<?, ?> entry : mapping.entrySet()) {
                mounts.add(new Mount(String.valueOf(entry.getKey()), String.valueOf(entry.getValue())));
            }
        }
        // The longest prefix wins.
        mounts.sort(Comparator.comparingInt((Mount m) -> m.prefix.length()).reversed());
        int maxConnections = Math.max(setting(MAX_CONNECTIONS, DEFAULT_MAX_CONNECTIONS), 2);
        int idleTimeout = setting(IDLE_TIMEOUT, DEFAULT_IDLE_TIMEOUT);
        server = new Server(mounts, maxConnections, setting(HEADER_TIMEOUT, DEFAULT_HEADER_TIMEOUT), idleTimeout,
                setting(WAIT_TIMEOUT, DEFAULT_WAIT_TIMEOUT),
                new Pace.Rate(setting(MIN_RATE, DEFAULT_MIN_RATE), setting(RATE_WINDOW, DEFAULT_RATE_WINDOW),
                        idleTimeout));
        return server.port();
    }

    /** Whether a service is running: false also once its thread has ended on its own. */
    public static synchronized boolean isRunning() {
        return server != null && server.alive();
    }

    public static synchronized void stop() {
        if (server == null) {
            return;
        }
        server.stop();
        server = null;
    }

    /** A positive whole number from a system property, else the default. */
    private static int setting(String name, int fallback) {
        Integer value = Integer.getInteger(name);
        if (value == null) {
            return fallback;
        }
        if (value < 1) {
            System.err.println("QuorServer: " + name + "=" + value + " is not positive; using " + fallback);
            return fallback;
        }
        return value;
    }

    /** Closes, ignoring that it was closed already. */
    static void closeQuietly(Closeable closeable) {
        try {
            closeable.close();
        } catch (IOException e) {
            // already gone
        }
    }
}
