package com.corvantis.quorserver.api;

import java.io.IOException;
import java.nio.channels.ClosedSelectorException;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.Iterator;
import java.util.List;
import java.util.concurrent.TimeUnit;

import com.corvantis.quorserver.api.Connection.Stage;

import static com.corvantis.quorserver.api.QuorServer.closeQuietly;

/**
 * The service's one thread: accepts, reads request heads and writes every answer without blocking, so
 * no answer, however large or slow its client, holds up another.
 */
final class Server implements Runnable {
    private final PeerOwner owners;
    private final Selector selector;
    private final LoopbackListeners listeners;
    private final Answers answers;
    private final Answering answering;
    private final Acceptor acceptor;
    private final Thread thread;
    private volatile boolean running = true;
    private volatile boolean alive = true;

    Server(List<Mount> mounts, int maxConnections, int headerTimeoutMillis, int idleTimeoutMillis,
            int waitTimeoutMillis, Pace.Rate rate) throws IOException {
        long ownUid = PeerOwner.ownUid();
        owners = new PeerOwner();
        try {
            selector = Selector.open();
        } catch (IOException e) {
            owners.close();
            throw e;
        }
        try {
            listeners = new LoopbackListeners(selector, Math.max(50, maxConnections));
        } catch (IOException e) {
            selector.close();
            owners.close();
            throw e;
        }
        try {
            owners.check(listeners.ipv4(), ownUid);
        } catch (IOException e) {
            listeners.close();
            selector.close();
            owners.close();
            throw e;
        }
        answers = new Answers(mounts, listeners.ownHosts());
        answering = new Answering(maxConnections, idleTimeoutMillis, waitTimeoutMillis, rate);
        acceptor = new Acceptor(selector, listeners, answering, maxConnections, headerTimeoutMillis, owners, ownUid);
        thread = new Thread(this, "QuorServer");
        thread.setDaemon(true);
        thread.start();
    }

    int port() {
        return listeners.port();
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
                acceptor.expire(now);
                answering.expire(now);
                answering.pace(now);
                answering.admitWaiting();
                acceptor.updateAccepting(now);
                if (selector.selectedKeys().isEmpty()) {
                    selector.select(millisUntilNextDeadline(System.nanoTime()));
                }
                List<Connection> ready = new ArrayList<>();
                handleSelected(ready);
                // In arrival order, behind the requests that waited already; a small answer goes at once.
                ready.sort(Comparator.comparingLong((Connection c) -> c.arrival));
                for (Connection connection : ready) {
                    try {
                        answers.prepare(connection);
                        if (!connection.memoryOnly() || !answering.send(connection)) {
                            answering.enqueue(connection);
                        }
                    } catch (RuntimeException e) {
                        discard(connection, e);
                    }
                }
                answering.admitWaiting();
            }
        } catch (IOException | ClosedSelectorException e) {
            System.err.println("QuorServer stopped: " + e);
        } finally {
            alive = false;
            listeners.close();
            closeQuietly(owners);
            acceptor.closeAll();
            answering.closeAll();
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
        long next = Math.min(acceptor.untilNextDeadline(now), answering.untilNextDeadline(now));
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
            if (listeners.owns(key)) {
                if (key.isAcceptable()) {
                    acceptor.accept(key, ready);
                }
                continue;
            }
            Connection connection = (Connection) key.attachment();
            try {
                if (connection.stage == Stage.HEAD) {
                    if (key.isReadable()) {
                        acceptor.readHead(connection, ready);
                    }
                    continue;
                }
                if (key.isReadable()) {
                    answering.afterHead(connection);
                }
                if (connection.stage == Stage.ANSWERING && key.isValid() && key.isWritable()) {
                    answering.send(connection);
                }
            } catch (RuntimeException e) {
                discard(connection, e);
            }
        }
    }

    /** Drops a connection whose handling failed unexpectedly; the others are served on. */
    private void discard(Connection connection, RuntimeException e) {
        acceptor.pending.remove(connection);
        answering.discard(connection, e);
    }
}
