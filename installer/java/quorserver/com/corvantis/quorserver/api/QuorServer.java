package com.corvantis.quorserver.api;

import java.io.IOException;
import java.net.Inet6Address;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.StandardSocketOptions;
import java.net.URI;
import java.net.URISyntaxException;
import java.nio.ByteBuffer;
import java.nio.channels.ClosedSelectorException;
import java.nio.channels.FileChannel;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashSet;
import java.util.Iterator;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * The install service: serves the folders of a static path mapping (URL
 * prefix to folder) over HTTP on a free port of the loopback interface.
 *
 * <p>Any local process can connect, so the service bounds what a client can
 * hold: one thread reads every request head without blocking and drops a
 * client whose head is not complete within the header time-out; at most
 * {@code maxClients} answers are written at once, each streamed from its file
 * and dropped when the client takes nothing for the idle time-out or takes
 * less than the minimum rate over a rate window. At most
 * {@code maxConnections} connections are sending their request head or
 * waiting for room to be answered, and as many again may be answered (queued
 * for or held by a writer), so answers in progress never leave a newcomer
 * without room. A newcomer that finds no room pushes out the oldest
 * connection that has sent nothing yet, else the oldest still sending its
 * head; requests already received stay. Every connection carries one request.
 *
 * <p>Only requests for a path ({@code GET /...}) whose one {@code Host} field
 * names the service's own address and port ({@code 127.0.0.1:<port>} or
 * {@code localhost:<port>}) are answered, 400 otherwise: a page of another
 * origin whose name was made to point at 127.0.0.1 cannot read the files. Only
 * files whose real path lies inside the real path of their mapped folder are
 * served.
 *
 * <p>Settings, as Java system properties read when the service starts (for
 * example through JAVA_TOOL_OPTIONS):
 * <ul>
 * <li>{@value #MAX_CLIENTS}: answers written at once, default 8;
 * <li>{@value #MAX_CONNECTIONS}: connections sending their request head or waiting for room to be
 *     answered, and as many again being answered, default 64 (at least maxClients + 1);
 * <li>{@value #HEADER_TIMEOUT}: milliseconds a client has to send its request head, default 10000;
 * <li>{@value #IDLE_TIMEOUT}: milliseconds an answer may wait for the client to take data, default 30000;
 * <li>{@value #MIN_RATE}: bytes per second a client must take of an answer, measured over each rate
 *     window, default 65536;
 * <li>{@value #RATE_WINDOW}: milliseconds of a rate window, default 2000.
 * </ul>
 */
public final class QuorServer {
    public static final String MAX_CLIENTS = "quorserver.maxClients";
    public static final String MAX_CONNECTIONS = "quorserver.maxConnections";
    public static final String HEADER_TIMEOUT = "quorserver.headerTimeoutMillis";
    public static final String IDLE_TIMEOUT = "quorserver.idleTimeoutMillis";
    public static final String MIN_RATE = "quorserver.minBytesPerSecond";
    public static final String RATE_WINDOW = "quorserver.rateWindowMillis";
    private static final int DEFAULT_MAX_CLIENTS = 8;
    private static final int DEFAULT_MAX_CONNECTIONS = 64;
    private static final int DEFAULT_HEADER_TIMEOUT = 10000;
    private static final int DEFAULT_IDLE_TIMEOUT = 30000;
    private static final int DEFAULT_MIN_RATE = 65536;
    private static final int DEFAULT_RATE_WINDOW = 2000;
    // A request head (request line and header fields) longer than this is refused.
    private static final int MAX_HEAD_BYTES = 16384;
    private static final int CHUNK_BYTES = 64 * 1024;

    private static Server server;

    private QuorServer() {
    }

    /** Starts serving; answers the port. A running server keeps its port. */
    public static synchronized int start(String configuration, Map<?, ?> mapping) throws IOException {
        if (server != null) {
            return server.port();
        }
        List<Mount> mounts = new ArrayList<>();
        if (mapping != null) {
            for (Map.Entry<?, ?> entry : mapping.entrySet()) {
                mounts.add(new Mount(String.valueOf(entry.getKey()), String.valueOf(entry.getValue())));
            }
        }
        // The longest prefix wins.
        mounts.sort(Comparator.comparingInt((Mount m) -> m.prefix.length()).reversed());
        int maxClients = setting(MAX_CLIENTS, DEFAULT_MAX_CLIENTS);
        int maxConnections = Math.max(setting(MAX_CONNECTIONS, DEFAULT_MAX_CONNECTIONS), maxClients + 1);
        server = new Server(mounts, maxClients, maxConnections, setting(HEADER_TIMEOUT, DEFAULT_HEADER_TIMEOUT),
                setting(IDLE_TIMEOUT, DEFAULT_IDLE_TIMEOUT),
                new Rate(setting(MIN_RATE, DEFAULT_MIN_RATE), setting(RATE_WINDOW, DEFAULT_RATE_WINDOW)));
        return server.port();
    }

    public static synchronized boolean isRunning() {
        return server != null;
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

    /** One client connection; its request head is read by the selector thread. */
    private static final class Connection {
        final SocketChannel channel;
        final long deadline;
        final long arrival;
        final ByteBuffer head = ByteBuffer.allocate(MAX_HEAD_BYTES);

        Connection(SocketChannel channel, long deadline, long arrival) {
            this.channel = channel;
            this.deadline = deadline;
            this.arrival = arrival;
        }

        /** Whether the client has sent nothing yet. */
        boolean silent() {
            return head.position() == 0;
        }

        /** Whether the head ends with an empty line. */
        boolean headComplete() {
            int end = head.position();
            for (int i = 0; i + 1 < end; i++) {
                if (head.get(i) == '\n' && (head.get(i + 1) == '\n'
                        || (i + 2 < end && head.get(i + 1) == '\r' && head.get(i + 2) == '\n'))) {
                    return true;
                }
            }
            return false;
        }

        String headText() {
            return new String(head.array(), 0, head.position(), StandardCharsets.ISO_8859_1);
        }
    }

    /** The least a client must take of an answer in each window. */
    private static final class Rate {
        final long bytesPerWindow;
        final long windowNanos;

        Rate(int bytesPerSecond, int windowMillis) {
            this.bytesPerWindow = (long) bytesPerSecond * windowMillis / 1000;
            this.windowNanos = TimeUnit.MILLISECONDS.toNanos(windowMillis);
        }
    }

    /** What one answer has moved in its current rate window. */
    private static final class Pace {
        private final Rate rate;
        private long windowEnd;
        private long moved;

        Pace(Rate rate) {
            this.rate = rate;
            this.windowEnd = System.nanoTime() + rate.windowNanos;
        }

        void moved(long bytes) throws IOException {
            moved += bytes;
            check();
        }

        /** An IOException once a window has ended with fewer bytes taken than the minimum. */
        void check() throws IOException {
            long now = System.nanoTime();
            if (now - windowEnd < 0) {
                return;
            }
            if (moved < rate.bytesPerWindow) {
                throw new IOException("client too slow");
            }
            moved = 0;
            windowEnd = now + rate.windowNanos;
        }

        long millisLeft() {
            return Math.max(1, TimeUnit.NANOSECONDS.toMillis(windowEnd - System.nanoTime()) + 1);
        }
    }

    private static final class Answer {
        final int status;
        final String type;
        final byte[] text;
        final Path file;

        Answer(int status, String message) {
            this.status = status;
            this.type = "text/plain";
            this.text = message.getBytes(StandardCharsets.UTF_8);
            this.file = null;
        }

        Answer(Path file) {
            this.status = 200;
            this.type = contentType(file);
            this.text = null;
            this.file = file;
        }
    }

    private static final class Server implements Runnable {
        private final List<Mount> mounts;
        private final int maxConnections;
        private final long headerTimeoutNanos;
        private final long idleTimeoutNanos;
        private final Rate rate;
        private final ServerSocketChannel listener;
        private final Selector selector;
        private final ThreadPoolExecutor workers;
        private final Thread thread;
        private volatile boolean running = true;
        // Connections still sending their request head, oldest first (selector thread only).
        private final LinkedHashSet<Connection> pending = new LinkedHashSet<>();
        // Requests received while the answers took all their room, in arrival order (selector thread only).
        private final ArrayDeque<Connection> waiting = new ArrayDeque<>();
        // Connections handed to the workers, until closed.
        private final Set<SocketChannel> answering = ConcurrentHashMap.newKeySet();
        // "host:port" texts a Host field may hold, in lower case.
        private final Set<String> ownHosts = new HashSet<>();
        // Connections accepted so far (selector thread only).
        private long accepted;

        Server(List<Mount> mounts, int maxClients, int maxConnections, int headerTimeoutMillis,
                int idleTimeoutMillis, Rate rate) throws IOException {
            this.mounts = mounts;
            this.maxConnections = maxConnections;
            this.headerTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(headerTimeoutMillis);
            this.idleTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(idleTimeoutMillis);
            this.rate = rate;
            selector = Selector.open();
            listener = ServerSocketChannel.open();
            try {
                listener.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0),
                        Math.max(50, maxConnections));
                listener.configureBlocking(false);
                listener.register(selector, SelectionKey.OP_ACCEPT);
                InetAddress own = ((InetSocketAddress) listener.getLocalAddress()).getAddress();
                String port = ":" + port();
                ownHosts.add("localhost" + port);
                ownHosts.add(own instanceof Inet6Address ? "[::1]" + port : own.getHostAddress() + port);
            } catch (IOException e) {
                listener.close();
                selector.close();
                throw e;
            }
            workers = new ThreadPoolExecutor(maxClients, maxClients, 0, TimeUnit.SECONDS, new LinkedBlockingQueue<>(),
                    runnable -> {
                        Thread worker = new Thread(runnable, "QuorServer-worker");
                        worker.setDaemon(true);
                        return worker;
                    });
            thread = new Thread(this, "QuorServer");
            thread.setDaemon(true);
            thread.start();
        }

        int port() {
            return listener.socket().getLocalPort();
        }

        void stop() {
            running = false;
            selector.wakeup();
            try {
                thread.join(10000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            // The selector thread closed the listener and the waiting connections.
            workers.shutdownNow();
            for (SocketChannel channel : answering) {
                closeQuietly(channel);
            }
        }

        @Override
        public void run() {
            try {
                while (running) {
                    expire(System.nanoTime());
                    admitWaiting();
                    long wait = 0;
                    if (!pending.isEmpty()) {
                        long left = pending.iterator().next().deadline - System.nanoTime();
                        wait = Math.max(1, TimeUnit.NANOSECONDS.toMillis(left) + 1);
                    }
                    if (selector.selectedKeys().isEmpty()) {
                        selector.select(wait);
                    }
                    List<Connection> ready = new ArrayList<>();
                    handleSelected(ready);
                    if (!ready.isEmpty()) {
                        // Their cancelled keys leave the selector before a worker takes the connections.
                        selector.selectNow();
                    }
                    // In arrival order, behind the requests that waited already.
                    ready.sort(Comparator.comparingLong((Connection c) -> c.arrival));
                    waiting.addAll(ready);
                    admitWaiting();
                }
            } catch (IOException | ClosedSelectorException e) {
                System.err.println("QuorServer stopped: " + e);
            } finally {
                closeQuietly(listener);
                for (Connection connection : pending) {
                    closeQuietly(connection.channel);
                }
                pending.clear();
                for (Connection connection : waiting) {
                    closeQuietly(connection.channel);
                }
                waiting.clear();
                try {
                    selector.close();
                } catch (IOException e) {
                    // nothing left to release
                }
            }
        }

        private void handleSelected(List<Connection> ready) throws IOException {
            Iterator<SelectionKey> keys = selector.selectedKeys().iterator();
            while (keys.hasNext()) {
                SelectionKey key = keys.next();
                keys.remove();
                if (!key.isValid()) {
                    continue;
                }
                if (key.isAcceptable()) {
                    accept(ready);
                } else if (key.isReadable()) {
                    readHead((Connection) key.attachment(), ready);
                }
            }
        }

        private void accept(List<Connection> ready) throws IOException {
            SocketChannel channel;
            while ((channel = listener.accept()) != null) {
                if (!hasRoom(ready) && !makeRoom(ready)) {
                    closeQuietly(channel);
                    continue;
                }
                try {
                    channel.configureBlocking(false);
                    channel.setOption(StandardSocketOptions.TCP_NODELAY, true);
                    Connection connection =
                            new Connection(channel, System.nanoTime() + headerTimeoutNanos, accepted++);
                    channel.register(selector, SelectionKey.OP_READ, connection);
                    pending.add(connection);
                } catch (IOException e) {
                    closeQuietly(channel);
                }
            }
        }

        /**
         * Pushes out, for a newcomer, the oldest connection that has sent nothing (what has arrived from
         * each is read first), else the oldest still sending its head. False when every connection has
         * sent its whole request.
         */
        private boolean makeRoom(List<Connection> ready) {
            Connection sending = null;
            for (Connection connection : new ArrayList<>(pending)) {
                if (hasRoom(ready)) {
                    return true;  // one that was read has left
                }
                if (connection.silent()) {
                    readHead(connection, ready);
                    if (pending.contains(connection) && connection.silent()) {
                        drop(connection);
                        return true;
                    }
                }
                if (sending == null && pending.contains(connection)) {
                    sending = connection;
                }
            }
            if (hasRoom(ready)) {
                return true;
            }
            if (sending == null) {
                return false;
            }
            drop(sending);
            return true;
        }

        /**
         * Whether a newcomer fits beside the connections sending their head and the requests that will
         * have to wait for room among the answers.
         */
        private boolean hasRoom(List<Connection> ready) {
            int unanswered = waiting.size() + ready.size() - Math.max(0, maxConnections - answering.size());
            return pending.size() + Math.max(0, unanswered) < maxConnections;
        }

        private void readHead(Connection connection, List<Connection> ready) {
            try {
                int read = connection.channel.read(connection.head);
                if (read < 0) {
                    drop(connection);
                } else if (connection.headComplete() || !connection.head.hasRemaining()) {
                    connection.channel.keyFor(selector).cancel();
                    pending.remove(connection);
                    ready.add(connection);
                }
            } catch (IOException e) {
                drop(connection);
            }
        }

        /** Hands waiting requests to the workers while the answers have room. */
        private void admitWaiting() {
            while (!waiting.isEmpty() && answering.size() < maxConnections) {
                Connection connection = waiting.poll();
                answering.add(connection.channel);
                dispatch(connection);
            }
        }

        private void expire(long now) {
            Iterator<Connection> oldest = pending.iterator();
            while (oldest.hasNext()) {
                Connection connection = oldest.next();
                if (connection.deadline - now > 0) {
                    break;
                }
                closeQuietly(connection.channel);
                oldest.remove();
            }
        }

        private void drop(Connection connection) {
            closeQuietly(connection.channel);
            pending.remove(connection);
        }

        /** Called by a worker once its connection is closed: a waiting request may take its room. */
        private void finished(SocketChannel channel) {
            answering.remove(channel);
            selector.wakeup();
        }

        private void dispatch(Connection connection) {
            try {
                workers.execute(() -> answer(connection));
            } catch (RejectedExecutionException e) {
                closeQuietly(connection.channel);
                answering.remove(connection.channel);
            }
        }

        private void answer(Connection connection) {
            SocketChannel channel = connection.channel;
            try (Selector writable = Selector.open()) {
                channel.register(writable, SelectionKey.OP_WRITE);
                Answer answer = answerFor(connection);
                boolean head = connection.headText().startsWith("HEAD ");
                Pace pace = new Pace(rate);
                if (answer.file == null) {
                    send(channel, writable, pace, headerBytes(answer, answer.text.length));
                    if (!head) {
                        send(channel, writable, pace, ByteBuffer.wrap(answer.text));
                    }
                } else {
                    try (FileChannel file = FileChannel.open(answer.file, StandardOpenOption.READ,
                            LinkOption.NOFOLLOW_LINKS)) {
                        long size = file.size();
                        send(channel, writable, pace, headerBytes(answer, size));
                        if (!head) {
                            sendFile(channel, writable, pace, file, size);
                        }
                    }
                }
                channel.shutdownOutput();
            } catch (IOException e) {
                // The client went away, stalled or took too little; the connection is dropped.
            } finally {
                // The writable selector is closed first, so the channel closes at once.
                closeQuietly(channel);
                finished(channel);
            }
        }

        private Answer answerFor(Connection connection) {
            if (!connection.headComplete()) {
                return new Answer(431, "request head too large");
            }
            String text = connection.headText();
            int lineEnd = text.indexOf('\n');
            String[] words = text.substring(0, lineEnd).trim().split(" ");
            if (words.length != 3 || !words[2].startsWith("HTTP/")) {
                return new Answer(400, "bad request");
            }
            if (!words[0].equals("GET") && !words[0].equals("HEAD")) {
                return new Answer(405, "method not allowed");
            }
            // Only a path, on a connection made to this service by its own name.
            if (!words[1].startsWith("/") || !ownHost(text.substring(lineEnd + 1))) {
                return new Answer(400, "bad request");
            }
            String path;
            try {
                path = new URI(words[1]).getPath();
            } catch (URISyntaxException e) {
                return new Answer(400, "bad request");
            }
            String wanted = path == null ? "" : path;
            try {
                for (Mount mount : mounts) {
                    if (mount.resolve(wanted) != null) {
                        Path file = mount.realFile(wanted);
                        return file == null ? new Answer(404, "not found") : new Answer(file);
                    }
                }
            } catch (InvalidPathException e) {
                // a name no file has (a NUL)
            }
            return new Answer(404, "not found");
        }

        /** Whether the header fields hold exactly one Host field, naming this service. */
        private boolean ownHost(String fields) {
            String host = null;
            for (String line : fields.split("\r?\n")) {
                if (line.isEmpty()) {
                    break;
                }
                int colon = line.indexOf(':');
                if (colon > 0 && line.substring(0, colon).equalsIgnoreCase("Host")) {
                    if (host != null) {
                        return false;
                    }
                    host = line.substring(colon + 1).trim().toLowerCase(Locale.ROOT);
                }
            }
            return host != null && ownHosts.contains(host);
        }

        private static ByteBuffer headerBytes(Answer answer, long length) {
            String head = "HTTP/1.1 " + answer.status + " " + reason(answer.status) + "\r\n"
                    + "Content-Type: " + answer.type + "\r\n"
                    + "Content-Length: " + length + "\r\n"
                    + "Cache-Control: no-store\r\n"
                    + "Connection: close\r\n\r\n";
            return ByteBuffer.wrap(head.getBytes(StandardCharsets.ISO_8859_1));
        }

        /**
         * Waits until the client can take data; an IOException when it took none for the idle time-out,
         * or when a rate window ends with too little taken.
         */
        private void awaitWritable(Selector writable, Pace pace) throws IOException {
            long idleEnd = System.nanoTime() + idleTimeoutNanos;
            for (;;) {
                long idleLeft = Math.max(1, TimeUnit.NANOSECONDS.toMillis(idleEnd - System.nanoTime()) + 1);
                if (writable.select(Math.min(idleLeft, pace.millisLeft())) > 0) {
                    writable.selectedKeys().clear();
                    return;
                }
                pace.check();
                if (System.nanoTime() - idleEnd >= 0) {
                    throw new IOException("client idle");
                }
            }
        }

        private void send(SocketChannel channel, Selector writable, Pace pace, ByteBuffer bytes)
                throws IOException {
            while (bytes.hasRemaining()) {
                int sent = channel.write(bytes);
                if (sent == 0) {
                    awaitWritable(writable, pace);
                }
                pace.moved(sent);
            }
        }

        /** The file's bytes straight from the file to the socket, a chunk at a time. */
        private void sendFile(SocketChannel channel, Selector writable, Pace pace, FileChannel file, long size)
                throws IOException {
            long position = 0;
            while (position < size) {
                long sent = file.transferTo(position, Math.min(CHUNK_BYTES, size - position), channel);
                if (sent == 0) {
                    if (position >= file.size()) {
                        throw new IOException("file shrank while being sent");
                    }
                    awaitWritable(writable, pace);
                }
                pace.moved(sent);
                position += sent;
            }
        }
    }

    private static void closeQuietly(java.io.Closeable closeable) {
        try {
            closeable.close();
        } catch (IOException e) {
            // already gone
        }
    }

    private static String reason(int status) {
        switch (status) {
            case 200:
                return "OK";
            case 400:
                return "Bad Request";
            case 404:
                return "Not Found";
            case 405:
                return "Method Not Allowed";
            case 431:
                return "Request Header Fields Too Large";
            default:
                return "Error";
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
