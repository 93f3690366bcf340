package com.corvantis.quorserver.api;

import java.io.IOException;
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
import java.util.ArrayList;
import java.util.Comparator;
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
 * and dropped when the client takes nothing for the idle time-out; at most
 * {@code maxConnections} connections are open, and a new one pushes out the
 * oldest that has not finished its request. Every connection carries one
 * request. Only files whose real path lies inside the real path of their
 * mapped folder are served.
 *
 * <p>Settings, as Java system properties read when the service starts (for
 * example through JAVA_TOOL_OPTIONS):
 * <ul>
 * <li>{@value #MAX_CLIENTS}: answers written at once, default 8;
 * <li>{@value #MAX_CONNECTIONS}: open connections, default 64 (at least maxClients + 1);
 * <li>{@value #HEADER_TIMEOUT}: milliseconds a client has to send its request head, default 10000;
 * <li>{@value #IDLE_TIMEOUT}: milliseconds an answer may wait for the client to take data, default 30000.
 * </ul>
 */
public final class QuorServer {
    public static final String MAX_CLIENTS = "quorserver.maxClients";
    public static final String MAX_CONNECTIONS = "quorserver.maxConnections";
    public static final String HEADER_TIMEOUT = "quorserver.headerTimeoutMillis";
    public static final String IDLE_TIMEOUT = "quorserver.idleTimeoutMillis";
    private static final int DEFAULT_MAX_CLIENTS = 8;
    private static final int DEFAULT_MAX_CONNECTIONS = 64;
    private static final int DEFAULT_HEADER_TIMEOUT = 10000;
    private static final int DEFAULT_IDLE_TIMEOUT = 30000;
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
                setting(IDLE_TIMEOUT, DEFAULT_IDLE_TIMEOUT));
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
        final ByteBuffer head = ByteBuffer.allocate(MAX_HEAD_BYTES);

        Connection(SocketChannel channel, long deadline) {
            this.channel = channel;
            this.deadline = deadline;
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
        private final long idleTimeoutMillis;
        private final ServerSocketChannel listener;
        private final Selector selector;
        private final ThreadPoolExecutor workers;
        private final Thread thread;
        private volatile boolean running = true;
        // Connections still sending their request head, oldest first (selector thread only).
        private final LinkedHashSet<Connection> pending = new LinkedHashSet<>();
        // Connections handed to the workers, until closed.
        private final Set<SocketChannel> answering = ConcurrentHashMap.newKeySet();

        Server(List<Mount> mounts, int maxClients, int maxConnections, int headerTimeoutMillis,
                int idleTimeoutMillis) throws IOException {
            this.mounts = mounts;
            this.maxConnections = maxConnections;
            this.headerTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(headerTimeoutMillis);
            this.idleTimeoutMillis = idleTimeoutMillis;
            selector = Selector.open();
            listener = ServerSocketChannel.open();
            try {
                listener.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0),
                        Math.max(50, maxConnections));
                listener.configureBlocking(false);
                listener.register(selector, SelectionKey.OP_ACCEPT);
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
                    for (Connection connection : ready) {
                        dispatch(connection);
                    }
                }
            } catch (IOException | ClosedSelectorException e) {
                System.err.println("QuorServer stopped: " + e);
            } finally {
                closeQuietly(listener);
                for (Connection connection : pending) {
                    closeQuietly(connection.channel);
                }
                pending.clear();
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
                    accept();
                } else if (key.isReadable()) {
                    readHead(key, (Connection) key.attachment(), ready);
                }
            }
        }

        private void accept() throws IOException {
            SocketChannel channel;
            while ((channel = listener.accept()) != null) {
                if (pending.size() + answering.size() >= maxConnections) {
                    if (pending.isEmpty()) {
                        closeQuietly(channel);
                        continue;
                    }
                    // A newcomer pushes out the client that has waited longest without finishing its request.
                    Iterator<Connection> oldest = pending.iterator();
                    closeQuietly(oldest.next().channel);
                    oldest.remove();
                }
                try {
                    channel.configureBlocking(false);
                    channel.setOption(StandardSocketOptions.TCP_NODELAY, true);
                    Connection connection = new Connection(channel, System.nanoTime() + headerTimeoutNanos);
                    channel.register(selector, SelectionKey.OP_READ, connection);
                    pending.add(connection);
                } catch (IOException e) {
                    closeQuietly(channel);
                }
            }
        }

        private void readHead(SelectionKey key, Connection connection, List<Connection> ready) {
            try {
                int read = connection.channel.read(connection.head);
                if (read < 0) {
                    drop(connection);
                } else if (connection.headComplete() || !connection.head.hasRemaining()) {
                    key.cancel();
                    pending.remove(connection);
                    answering.add(connection.channel);
                    ready.add(connection);
                }
            } catch (IOException e) {
                drop(connection);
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
                if (answer.file == null) {
                    send(channel, writable, headerBytes(answer, answer.text.length));
                    if (!head) {
                        send(channel, writable, ByteBuffer.wrap(answer.text));
                    }
                } else {
                    try (FileChannel file = FileChannel.open(answer.file, StandardOpenOption.READ,
                            LinkOption.NOFOLLOW_LINKS)) {
                        long size = file.size();
                        send(channel, writable, headerBytes(answer, size));
                        if (!head) {
                            sendFile(channel, writable, file, size);
                        }
                    }
                }
                channel.shutdownOutput();
            } catch (IOException e) {
                // The client went away or stalled; the connection is dropped.
            } finally {
                // The writable selector is closed first, so the channel closes at once.
                closeQuietly(channel);
                answering.remove(channel);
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

        private static ByteBuffer headerBytes(Answer answer, long length) {
            String head = "HTTP/1.1 " + answer.status + " " + reason(answer.status) + "\r\n"
                    + "Content-Type: " + answer.type + "\r\n"
                    + "Content-Length: " + length + "\r\n"
                    + "Cache-Control: no-store\r\n"
                    + "Connection: close\r\n\r\n";
            return ByteBuffer.wrap(head.getBytes(StandardCharsets.ISO_8859_1));
        }

        /** Waits until the client can take data; an IOException when it took none for the idle time-out. */
        private void awaitWritable(Selector writable) throws IOException {
            if (writable.select(idleTimeoutMillis) == 0) {
                throw new IOException("client idle");
            }
            writable.selectedKeys().clear();
        }

        private void send(SocketChannel channel, Selector writable, ByteBuffer bytes) throws IOException {
            while (bytes.hasRemaining()) {
                if (channel.write(bytes) == 0) {
                    awaitWritable(writable);
                }
            }
        }

        /** The file's bytes straight from the file to the socket, a chunk at a time. */
        private void sendFile(SocketChannel channel, Selector writable, FileChannel file, long size)
                throws IOException {
            long position = 0;
            while (position < size) {
                long sent = file.transferTo(position, Math.min(CHUNK_BYTES, size - position), channel);
                if (sent == 0) {
                    if (position >= file.size()) {
                        throw new IOException("file shrank while being sent");
                    }
                    awaitWritable(writable);
                }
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
