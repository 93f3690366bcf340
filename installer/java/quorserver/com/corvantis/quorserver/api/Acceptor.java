package com.corvantis.quorserver.api;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.StandardSocketOptions;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.SocketChannel;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.concurrent.TimeUnit;

import static com.corvantis.quorserver.api.QuorServer.closeQuietly;

/**
 * Accepting, on the service's thread: newcomers of other users are closed before anything of theirs is
 * read; the installing user's connections are given room (pushing out silent or slow ones when there is
 * none) and their request heads are read until whole.
 */
final class Acceptor {
    // Asked of the kernel for each answer's socket (which doubles it for its own bookkeeping).
    private static final int SEND_BUFFER_BYTES = 64 * 1024;
    private static final long ACCEPT_BACK_OFF_MILLIS = 5;
    private static final long MAX_ACCEPT_BACK_OFF_MILLIS = 500;

    private final Selector selector;
    private final LoopbackListeners listeners;
    private final Answering answers;
    private final int maxConnections;
    private final long headerTimeoutNanos;
    private final long ownUid;
    private final PeerOwner owners;
    // Connections still sending their request head, oldest first.
    final LinkedHashSet<Connection> pending = new LinkedHashSet<>();
    // Connections accepted so far.
    private long accepted;
    // After a failed accept: how long accepting pauses, and when it resumes (0: accepting).
    private long acceptBackOffMillis;
    private long acceptResumes;

    Acceptor(Selector selector, LoopbackListeners listeners, Answering answers, int maxConnections,
            int headerTimeoutMillis, PeerOwner owners, long ownUid) {
        this.selector = selector;
        this.listeners = listeners;
        this.answers = answers;
        this.maxConnections = maxConnections;
        this.headerTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(headerTimeoutMillis);
        this.owners = owners;
        this.ownUid = ownUid;
    }

    /**
     * Accepts unless backing off after a failure, or every connection holds a whole request and there
     * is no room: then newcomers wait in the listeners' backlogs, in their order, until answers end.
     */
    void updateAccepting(long now) {
        if (acceptResumes != 0 && now - acceptResumes >= 0) {
            acceptResumes = 0;
        }
        listeners.setAccepting(acceptResumes == 0 && (!pending.isEmpty() || hasRoom(List.of())));
    }

    /** Nanoseconds from `now` to the next head time-out or resumption of accepting; MAX_VALUE: none. */
    long untilNextDeadline(long now) {
        long next = Long.MAX_VALUE;
        if (!pending.isEmpty()) {
            next = pending.iterator().next().deadline - now;
        }
        if (acceptResumes != 0) {
            next = Math.min(next, acceptResumes - now);
        }
        return next;
    }

    /** Accepts what waits at the listener of `key`; connections whose head became whole go to `ready`. */
    void accept(SelectionKey key, List<Connection> ready) {
        for (;;) {
            if (!hasRoom(ready)) {
                // Heads that have arrived are read first: a whole request leaves the connections pending.
                for (Connection connection : new ArrayList<>(pending)) {
                    readHead(connection, ready);
                }
                if (pending.isEmpty() && !hasRoom(ready)) {
                    listeners.setAccepting(false);
                    return;
                }
            }
            SocketChannel channel;
            try {
                channel = LoopbackListeners.accept(key);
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
                SelectionKey connectionKey = channel.register(selector, SelectionKey.OP_READ);
                Connection connection =
                        new Connection(channel, connectionKey, System.nanoTime() + headerTimeoutNanos, accepted++);
                connectionKey.attach(connection);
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
        listeners.setAccepting(false);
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
        int unanswered = answers.waiting.size() + ready.size()
                - Math.max(0, maxConnections - answers.answering.size());
        return pending.size() + Math.max(0, unanswered) < maxConnections;
    }

    void readHead(Connection connection, List<Connection> ready) {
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

    private void drop(Connection connection) {
        closeQuietly(connection.channel);
        pending.remove(connection);
    }

    /** Closes the connections whose head did not come whole in time. */
    void expire(long now) {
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

    /** Closes every connection still sending its head, at the service's end. */
    void closeAll() {
        for (Connection connection : pending) {
            closeQuietly(connection.channel);
        }
        pending.clear();
    }
}
