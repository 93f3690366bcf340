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
import java.nio.file.NoSuchFileException;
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
import java.util.concurrent.TimeUnit;

/**
 * The install service: serves the folders of a static path mapping (URL
 * prefix to folder) over HTTP on a free port of the loopback interface.
 *
 * <p>Any local process can connect to a loopback port: a connection whose
 * other end is not a socket of the user the service runs as (the kernel's
 * socket table tells) is closed before anything is read, so other users'
 * processes take no room. Against the user's own clients the service bounds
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
 * {@code localhost:<port>}) are answered, 400 otherwise: a page of another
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
    // A request head (request line and header fields) longer than this is refused.
    private static final int MAX_HEAD_BYTES = 16384;
    private static final int CHUNK_BYTES = 64 * 1024;
    // Asked of the kernel for each answer's socket (which doubles it for its own bookkeeping).
    private static final int SEND_BUFFER_BYTES = 64 * 1024;
    // A file no larger than this is read into memory and sent as soon as its request is read.
    private static final int SMALL_ANSWER_BYTES = 16 * 1024;
    private static final long ACCEPT_BACK_OFF_MILLIS = 5;
    private static final long MAX_ACCEPT_BACK_OFF_MILLIS = 500;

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
                new Rate(setting(MIN_RATE, DEFAULT_MIN_RATE), setting(RATE_WINDOW, DEFAULT_RATE_WINDOW), idleTimeout));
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

    /** Where a connection is: its head, waiting for room, being answered, or answered and closing. */
    private enum Stage { HEAD, WAITING, ANSWERING, LINGERING }

    /** One client connection, its request head and then its answer; the selector thread's alone. */
    private static final class Connection {
        final SocketChannel channel;
        final SelectionKey key;
        final long deadline;
        final long arrival;
        final ByteBuffer head = ByteBuffer.allocate(MAX_HEAD_BYTES);
        // The answer: the bytes in memory still to send (the head, or a whole small answer), then the file's.
        ByteBuffer out;
        FileChannel file;
        long position;
        long end;
        Pace pace;
        long idleEnd;
        Stage stage = Stage.HEAD;
        // While waiting for room: when it is answered 503 instead. While lingering: when it is closed.
        long stageEnd;
        // The client has shut its sending side.
        boolean inputEnded;

        Connection(SocketChannel channel, SelectionKey key, long deadline, long arrival) {
            this.channel = channel;
            this.key = key;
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

        /** Whether the whole answer is in memory. */
        boolean memoryOnly() {
            return file == null;
        }

        /** Writes what the socket takes now; the bytes written. True in `done[0]` once all is sent. */
        long write(boolean[] done) throws IOException {
            long moved = 0;
            for (;;) {
                if (out.hasRemaining()) {
                    int sent = channel.write(out);
                    moved += sent;
                    if (out.hasRemaining()) {
                        return moved;
                    }
                } else if (file != null && position < end) {
                    long sent = file.transferTo(position, Math.min(CHUNK_BYTES, end - position), channel);
                    if (sent == 0) {
                        if (position >= file.size()) {
                            throw new IOException("file shrank while being sent");
                        }
                        return moved;
                    }
                    position += sent;
                    moved += sent;
                } else {
                    done[0] = true;
                    return moved;
                }
            }
        }

        void closeFile() {
            if (file != null) {
                closeQuietly(file);
                file = null;
            }
        }
    }

    /** The least a client must take of an answer in each window. */
    private static final class Rate {
        final long bytesPerWindow;
        final long windowNanos;
        // What a client took beyond the minimum pays for its pauses, up to the idle time-out's worth.
        final long maxCredit;

        Rate(int bytesPerSecond, int windowMillis, int idleTimeoutMillis) {
            this.bytesPerWindow = Math.max(1, (long) bytesPerSecond * windowMillis / 1000);
            this.windowNanos = TimeUnit.MILLISECONDS.toNanos(windowMillis);
            this.maxCredit = Math.max(bytesPerWindow, (long) bytesPerSecond * idleTimeoutMillis / 1000);
        }
    }

    /**
     * What one answer's client has taken against the minimum. The socket's send buffer is kept small, so
     * bytes handed to it are bytes the client took, give or take what the buffers hold: the first window's
     * count includes filling them and earns nothing toward later windows; afterwards what a window takes
     * beyond the minimum counts toward the next ones (up to the minimum rate times the idle time-out, so a
     * reader that took more may pause for as long as the idle time-out allows), and the answer may fall
     * behind by half a window's worth before it is cut, as the kernel frees room in steps.
     */
    private static final class Pace {
        private final Rate rate;
        private long windowEnd;
        private long moved;
        private long balance;
        private boolean first = true;

        Pace(Rate rate, long now) {
            this.rate = rate;
            this.windowEnd = now + rate.windowNanos;
        }

        void moved(long bytes) {
            moved += bytes;
        }

        boolean windowEnded(long now) {
            return now - windowEnd >= 0;
        }

        long windowEnd() {
            return windowEnd;
        }

        /** Closes the window that ended: false when the client fell too far behind. */
        boolean keptUp(long now) {
            long due = rate.bytesPerWindow;
            long next = balance + moved - due;
            if (next < -(due / 2)) {
                return false;
            }
            balance = Math.min(next, first ? 0 : rate.maxCredit);
            first = false;
            moved = 0;
            windowEnd = now + rate.windowNanos;
            return true;
        }
    }

    /** What a request is answered with: a status and text, or a file. */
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

    /**
     * The service's one thread: accepts, reads request heads and writes every answer without blocking, so
     * no answer, however large or slow its client, holds up another.
     */
    private static final class Server implements Runnable {
        private final List<Mount> mounts;
        private final int maxConnections;
        private final long headerTimeoutNanos;
        private final long idleTimeoutNanos;
        private final long waitTimeoutNanos;
        private final Rate rate;
        private final long ownUid;
        private final PeerOwner owners;
        // What clients send after their request head is read into this and dropped.
        private final ByteBuffer scratch = ByteBuffer.allocate(CHUNK_BYTES);
        private final ServerSocketChannel listener;
        private final Selector selector;
        private final SelectionKey listenerKey;
        private final Thread thread;
        private volatile boolean running = true;
        private volatile boolean alive = true;
        // Connections still sending their request head, oldest first.
        private final LinkedHashSet<Connection> pending = new LinkedHashSet<>();
        // Requests received while the answers took all their room, in arrival order.
        private final ArrayDeque<Connection> waiting = new ArrayDeque<>();
        // Answers being written.
        private final LinkedHashSet<Connection> answering = new LinkedHashSet<>();
        // Whole answers whose clients have not closed yet, oldest first: closed once they do (or after the
        // idle time-out), so that what they still send cannot make the close a reset that loses the answer.
        private final LinkedHashSet<Connection> lingering = new LinkedHashSet<>();
        // "host:port" texts a Host field may hold, in lower case.
        private final Set<String> ownHosts = new HashSet<>();
        // Connections accepted so far.
        private long accepted;
        // After a failed accept: how long accepting pauses, and when it resumes (0: accepting).
        private long acceptBackOffMillis;
        private long acceptResumes;

        Server(List<Mount> mounts, int maxConnections, int headerTimeoutMillis, int idleTimeoutMillis,
                int waitTimeoutMillis, Rate rate) throws IOException {
            this.mounts = mounts;
            this.maxConnections = maxConnections;
            this.headerTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(headerTimeoutMillis);
            this.idleTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(idleTimeoutMillis);
            this.waitTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(waitTimeoutMillis);
            this.rate = rate;
            this.ownUid = PeerOwner.ownUid();
            this.owners = new PeerOwner();
            selector = Selector.open();
            listener = ServerSocketChannel.open();
            try {
                listener.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0),
                        Math.max(50, maxConnections));
                listener.configureBlocking(false);
                listenerKey = listener.register(selector, SelectionKey.OP_ACCEPT);
                InetAddress own = ((InetSocketAddress) listener.getLocalAddress()).getAddress();
                String port = ":" + port();
                ownHosts.add("localhost" + port);
                ownHosts.add(own instanceof Inet6Address ? "[::1]" + port : own.getHostAddress() + port);
            } catch (IOException e) {
                listener.close();
                selector.close();
                owners.close();
                throw e;
            }
            thread = new Thread(this, "QuorServer");
            thread.setDaemon(true);
            thread.start();
        }

        int port() {
            return listener.socket().getLocalPort();
        }

        /** False once the service's thread has ended, whatever ended it. */
        boolean alive() {
            // The thread may end before its loop could say so (an error raised
            // before the loop's own clean-up runs).
            return alive && thread.isAlive();
        }

        void stop() {
            running = false;
            selector.wakeup();
            try {
                thread.join(10000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }

        @Override
        public void run() {
            try {
                while (running) {
                    long now = System.nanoTime();
                    expire(now);
                    pace(now);
                    admitWaiting();
                    updateAccepting(now);
                    if (selector.selectedKeys().isEmpty()) {
                        selector.select(millisUntilNextDeadline(System.nanoTime()));
                    }
                    List<Connection> ready = new ArrayList<>();
                    handleSelected(ready);
                    // In arrival order, behind the requests that waited already; a small answer goes at once.
                    ready.sort(Comparator.comparingLong((Connection c) -> c.arrival));
                    for (Connection connection : ready) {
                        try {
                            prepare(connection);
                            if (!connection.memoryOnly() || !send(connection)) {
                                enqueue(connection);
                            }
                        } catch (RuntimeException e) {
                            discard(connection, e);
                        }
                    }
                    admitWaiting();
                }
            } catch (IOException | ClosedSelectorException e) {
                System.err.println("QuorServer stopped: " + e);
            } finally {
                alive = false;
                closeQuietly(listener);
                closeQuietly(owners);
                for (Connection connection : pending) {
                    closeQuietly(connection.channel);
                }
                pending.clear();
                for (Connection connection : waiting) {
                    connection.closeFile();
                    closeQuietly(connection.channel);
                }
                waiting.clear();
                for (Connection connection : answering) {
                    connection.closeFile();
                    closeQuietly(connection.channel);
                }
                answering.clear();
                for (Connection connection : lingering) {
                    closeQuietly(connection.channel);
                }
                lingering.clear();
                try {
                    selector.close();
                } catch (IOException e) {
                    // nothing left to release
                }
            }
        }

        /**
         * Until the next head time-out, wait or linger end, rate window end, idle end or resumption of
         * accepting; 0: none.
         */
        private long millisUntilNextDeadline(long now) {
            long next = Long.MAX_VALUE;
            if (!pending.isEmpty()) {
                next = pending.iterator().next().deadline - now;
            }
            if (!waiting.isEmpty()) {
                next = Math.min(next, waiting.peek().stageEnd - now);
            }
            if (!lingering.isEmpty()) {
                next = Math.min(next, lingering.iterator().next().stageEnd - now);
            }
            for (Connection connection : answering) {
                next = Math.min(next, Math.min(connection.pace.windowEnd(), connection.idleEnd) - now);
            }
            if (acceptResumes != 0) {
                next = Math.min(next, acceptResumes - now);
            }
            return next == Long.MAX_VALUE ? 0 : Math.max(1, TimeUnit.NANOSECONDS.toMillis(next) + 1);
        }

        private void handleSelected(List<Connection> ready) {
            Iterator<SelectionKey> keys = selector.selectedKeys().iterator();
            while (keys.hasNext()) {
                SelectionKey key = keys.next();
                keys.remove();
                if (!key.isValid()) {
                    continue;
                }
                if (key == listenerKey) {
                    if (key.isAcceptable()) {
                        accept(ready);
                    }
                    continue;
                }
                Connection connection = (Connection) key.attachment();
                try {
                    if (connection.stage == Stage.HEAD) {
                        if (key.isReadable()) {
                            readHead(connection, ready);
                        }
                        continue;
                    }
                    if (key.isReadable()) {
                        afterHead(connection);
                    }
                    if (connection.stage == Stage.ANSWERING && key.isValid() && key.isWritable()) {
                        send(connection);
                    }
                } catch (RuntimeException e) {
                    discard(connection, e);
                }
            }
        }

        /**
         * Accepts unless backing off after a failure, or every connection holds a whole request and there
         * is no room: then newcomers wait in the listener's backlog, in their order, until answers end.
         */
        private void updateAccepting(long now) {
            if (acceptResumes != 0 && now - acceptResumes >= 0) {
                acceptResumes = 0;
            }
            boolean accepting = acceptResumes == 0 && (!pending.isEmpty() || hasRoom(List.of()));
            int wanted = accepting ? SelectionKey.OP_ACCEPT : 0;
            if (listenerKey.interestOps() != wanted) {
                listenerKey.interestOps(wanted);
            }
        }

        private void accept(List<Connection> ready) {
            for (;;) {
                if (!hasRoom(ready)) {
                    // Heads that have arrived are read first: a whole request leaves the connections pending.
                    for (Connection connection : new ArrayList<>(pending)) {
                        readHead(connection, ready);
                    }
                    if (pending.isEmpty() && !hasRoom(ready)) {
                        listenerKey.interestOps(0);
                        return;
                    }
                }
                SocketChannel channel;
                try {
                    channel = listener.accept();
                } catch (IOException e) {
                    pauseAccepting(e);
                    return;
                }
                if (channel == null) {
                    return;
                }
                if (acceptBackOffMillis != 0) {
                    acceptBackOffMillis = 0;
                    System.err.println("QuorServer: accepting again");
                }
                // Another user's process is closed before it takes any room.
                if (!ownUsers(channel)) {
                    closeQuietly(channel);
                    continue;
                }
                if (!hasRoom(ready) && !makeRoom(ready)) {
                    closeQuietly(channel);
                    continue;
                }
                try {
                    channel.configureBlocking(false);
                    channel.setOption(StandardSocketOptions.TCP_NODELAY, true);
                    // A small send buffer: what was handed to it is close to what the client took.
                    channel.setOption(StandardSocketOptions.SO_SNDBUF, SEND_BUFFER_BYTES);
                    SelectionKey key = channel.register(selector, SelectionKey.OP_READ);
                    Connection connection =
                            new Connection(channel, key, System.nanoTime() + headerTimeoutNanos, accepted++);
                    key.attach(connection);
                    pending.add(connection);
                } catch (IOException e) {
                    closeQuietly(channel);
                }
            }
        }

        /** Whether the connection's other end is a socket of the user this service runs as. */
        private boolean ownUsers(SocketChannel channel) {
            try {
                return owners.uidOf((InetSocketAddress) channel.getRemoteAddress(),
                        (InetSocketAddress) channel.getLocalAddress()) == ownUid;
            } catch (IOException e) {
                return false;
            }
        }

        /**
         * Out of descriptors or memory for the moment: stops accepting for a while, longer each time it
         * fails again, instead of spinning on a listener that stays ready.
         */
        private void pauseAccepting(IOException e) {
            boolean first = acceptBackOffMillis == 0;
            acceptBackOffMillis = first ? ACCEPT_BACK_OFF_MILLIS : Math.min(2 * acceptBackOffMillis,
                    MAX_ACCEPT_BACK_OFF_MILLIS);
            if (first) {
                System.err.println("QuorServer: accept failed (" + e + "); retrying with back-off");
            }
            listenerKey.interestOps(0);
            long resume = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(acceptBackOffMillis);
            acceptResumes = resume == 0 ? 1 : resume;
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
            // Only while its head is awaited: a connection read earlier in the same round (to make room) can
            // still come up as readable, and must not be queued for a second answer.
            if (!pending.contains(connection)) {
                return;
            }
            try {
                int read = connection.channel.read(connection.head);
                if (read < 0) {
                    drop(connection);
                } else if (connection.headComplete() || !connection.head.hasRemaining()) {
                    connection.key.interestOps(0);
                    pending.remove(connection);
                    ready.add(connection);
                }
            } catch (IOException e) {
                drop(connection);
            }
        }

        /**
         * A whole request that waits for room to be answered: what its client sends meanwhile is read, so that
         * a client that went away is noticed at once.
         */
        private void enqueue(Connection connection) {
            connection.stage = Stage.WAITING;
            connection.stageEnd = System.nanoTime() + waitTimeoutNanos;
            connection.key.interestOps(SelectionKey.OP_READ);
            waiting.add(connection);
        }

        /**
         * Reads and drops what the client sent after its request head. A waiting request whose client has gone
         * (or shut its sending side) is dropped; an answer goes on after the client's end of input, and a
         * lingering connection is closed by it.
         */
        private void afterHead(Connection connection) {
            int got = drain(connection);
            if (got > 0) {
                return;
            }
            switch (connection.stage) {
                case WAITING:
                    waiting.remove(connection);
                    connection.closeFile();
                    closeQuietly(connection.channel);
                    break;
                case ANSWERING:
                    if (got < 0) {
                        cut(connection);
                    } else {
                        connection.inputEnded = true;
                        connection.key.interestOps(SelectionKey.OP_WRITE);
                    }
                    break;
                case LINGERING:
                    lingering.remove(connection);
                    closeQuietly(connection.channel);
                    break;
                default:
                    break;
            }
        }

        /** Reads what has arrived (a bounded amount per round): 1 while open, 0 at its end, -1 on an error. */
        private int drain(Connection connection) {
            try {
                for (int round = 0; round < 16; round++) {
                    scratch.clear();
                    int read = connection.channel.read(scratch);
                    if (read < 0) {
                        return 0;
                    }
                    if (read == 0) {
                        break;
                    }
                }
                return 1;
            } catch (IOException e) {
                return -1;
            }
        }

        /**
         * A whole answer has been handed to the kernel: the sending side is shut, and the connection is closed
         * once the client has closed its own (or after the idle time-out).
         */
        private void linger(Connection connection) {
            if (connection.inputEnded) {
                closeQuietly(connection.channel);
                return;
            }
            connection.stage = Stage.LINGERING;
            connection.stageEnd = System.nanoTime() + idleTimeoutNanos;
            connection.key.interestOps(SelectionKey.OP_READ);
            lingering.add(connection);
            if (lingering.size() > 2 * maxConnections) {
                Connection oldest = lingering.iterator().next();
                lingering.remove(oldest);
                closeQuietly(oldest.channel);
            }
        }

        /** Starts the waiting answers while the answers have room. */
        private void admitWaiting() {
            while (!waiting.isEmpty() && answering.size() < maxConnections) {
                Connection connection = waiting.poll();
                try {
                    long now = System.nanoTime();
                    connection.pace = new Pace(rate, now);
                    connection.idleEnd = now + idleTimeoutNanos;
                    answering.add(connection);
                    connection.stage = Stage.ANSWERING;
                    connection.key.interestOps(SelectionKey.OP_WRITE
                            | (connection.inputEnded ? 0 : SelectionKey.OP_READ));
                    send(connection);
                } catch (RuntimeException e) {
                    discard(connection, e);
                }
            }
        }

        /**
         * Writes what the client takes now; closes the connection once the whole answer is sent, and
         * resets it when writing fails. False while some of the answer is left.
         */
        private boolean send(Connection connection) {
            boolean[] done = {false};
            long moved;
            try {
                moved = connection.write(done);
            } catch (IOException e) {
                cut(connection);
                return true;
            }
            if (moved > 0 && connection.pace != null) {
                connection.pace.moved(moved);
                connection.idleEnd = System.nanoTime() + idleTimeoutNanos;
            }
            if (!done[0]) {
                return false;
            }
            answering.remove(connection);
            connection.closeFile();
            try {
                connection.channel.shutdownOutput();
            } catch (IOException e) {
                // the client went away; nothing more to tell it
                closeQuietly(connection.channel);
                return true;
            }
            linger(connection);
            return true;
        }

        /**
         * Judges the answers whose rate window or idle time has ended, after writing what their clients
         * have room for: the service's own delay is not held against them.
         */
        private void pace(long now) {
            for (Connection connection : new ArrayList<>(answering)) {
                try {
                    boolean windowEnded = connection.pace.windowEnded(now);
                    if (!windowEnded && now - connection.idleEnd < 0) {
                        continue;
                    }
                    if (send(connection)) {
                        continue;
                    }
                    if (now - connection.idleEnd >= 0 || (windowEnded && !connection.pace.keptUp(now))) {
                        cut(connection);
                    }
                } catch (RuntimeException e) {
                    discard(connection, e);
                }
            }
        }

        /** Ends an answer before its end: a reset, so the client cannot take it for a whole one. */
        private void cut(Connection connection) {
            answering.remove(connection);
            connection.closeFile();
            try {
                connection.channel.setOption(StandardSocketOptions.SO_LINGER, 0);
            } catch (IOException e) {
                // closed below all the same
            }
            closeQuietly(connection.channel);
        }

        /** Drops a connection whose handling failed unexpectedly; the others are served on. */
        private void discard(Connection connection, RuntimeException e) {
            System.err.println("QuorServer: dropped a connection: " + e);
            pending.remove(connection);
            waiting.remove(connection);
            lingering.remove(connection);
            cut(connection);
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
            // A request that waited too long for room is told so.
            while (!waiting.isEmpty() && waiting.peek().stageEnd - now <= 0) {
                Connection connection = waiting.poll();
                try {
                    connection.closeFile();
                    textAnswer(connection, new Answer(503, "busy: no room to answer; try again"), false);
                    connection.stage = Stage.ANSWERING;
                    if (!send(connection)) {
                        cut(connection);
                    }
                } catch (RuntimeException e) {
                    discard(connection, e);
                }
            }
            Iterator<Connection> closing = lingering.iterator();
            while (closing.hasNext()) {
                Connection connection = closing.next();
                if (connection.stageEnd - now > 0) {
                    break;
                }
                closeQuietly(connection.channel);
                closing.remove();
            }
        }

        private void drop(Connection connection) {
            closeQuietly(connection.channel);
            pending.remove(connection);
        }

        /**
         * Sets up the answer to a request whose head has been read: its head and a small file's bytes in
         * memory, a larger file opened to be streamed.
         */
        private void prepare(Connection connection) {
            Answer answer = answerFor(connection);
            boolean headOnly = connection.headText().startsWith("HEAD ");
            if (answer.file != null) {
                try {
                    connection.file = FileChannel.open(answer.file, StandardOpenOption.READ,
                            LinkOption.NOFOLLOW_LINKS);
                    long size = connection.file.size();
                    if (headOnly) {
                        connection.closeFile();
                        connection.out = headerBytes(answer, size);
                    } else if (size <= SMALL_ANSWER_BYTES) {
                        ByteBuffer body = ByteBuffer.allocate((int) size);
                        while (body.hasRemaining() && connection.file.read(body) >= 0) {
                            // until the end, or the size it had
                        }
                        connection.closeFile();
                        body.flip();
                        connection.out = join(headerBytes(answer, body.remaining()), body);
                    } else {
                        connection.position = 0;
                        connection.end = size;
                        connection.out = headerBytes(answer, size);
                    }
                    return;
                } catch (NoSuchFileException e) {
                    connection.closeFile();
                    answer = new Answer(404, "not found");
                } catch (IOException e) {
                    // out of descriptors, say: worth another try later
                    connection.closeFile();
                    answer = new Answer(503, "service unavailable");
                }
            }
            textAnswer(connection, answer, headOnly);
        }

        private static void textAnswer(Connection connection, Answer answer, boolean headOnly) {
            ByteBuffer head = headerBytes(answer, answer.text.length);
            connection.out = headOnly ? head : join(head, ByteBuffer.wrap(answer.text));
        }

        private static ByteBuffer join(ByteBuffer first, ByteBuffer second) {
            ByteBuffer both = ByteBuffer.allocate(first.remaining() + second.remaining());
            both.put(first).put(second).flip();
            return both;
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
            case 503:
                return "Service Unavailable";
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
