package com.corvantis.quorserver.api;

import java.io.IOException;
import java.net.StandardSocketOptions;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.LinkedHashSet;
import java.util.concurrent.TimeUnit;

import com.corvantis.quorserver.api.Connection.Stage;

import static com.corvantis.quorserver.api.QuorServer.closeQuietly;

/**
 * The connections whose whole request head has been read, on the service's thread: requests waiting for
 * room to be answered, answers being written (paced against their clients), and whole answers lingering
 * until their clients close.
 */
final class Answering {
    private final int maxConnections;
    private final long idleTimeoutNanos;
    private final long waitTimeoutNanos;
    private final Pace.Rate rate;
    // What clients send after their request head is read into this and dropped.
    private final ByteBuffer scratch = ByteBuffer.allocate(Connection.CHUNK_BYTES);
    // Requests received while the answers took all their room, in arrival order.
    final ArrayDeque<Connection> waiting = new ArrayDeque<>();
    // Answers being written.
    final LinkedHashSet<Connection> answering = new LinkedHashSet<>();
    // Whole answers whose clients have not closed yet, oldest first: closed once they do (or after the
    // idle time-out), so that what they still send cannot make the close a reset that loses the answer.
    private final LinkedHashSet<Connection> lingering = new LinkedHashSet<>();

    Answering(int maxConnections, int idleTimeoutMillis, int waitTimeoutMillis, Pace.Rate rate) {
        this.maxConnections = maxConnections;
        this.idleTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(idleTimeoutMillis);
        this.waitTimeoutNanos = TimeUnit.MILLISECONDS.toNanos(waitTimeoutMillis);
        this.rate = rate;
    }

    /**
     * A whole request that waits for room to be answered: what its client sends meanwhile is read, so that
     * a client that went away is noticed at once.
     */
    void enqueue(Connection connection) {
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
    void afterHead(Connection connection) {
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
    void admitWaiting() {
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
    boolean send(Connection connection) {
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
    void pace(long now) {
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
    void discard(Connection connection, RuntimeException e) {
        System.err.println("QuorServer: dropped a connection: " + e);
        waiting.remove(connection);
        lingering.remove(connection);
        cut(connection);
    }

    /** Answers 503 to the requests that waited too long for room; closes lingering ones whose time is up. */
    void expire(long now) {
        // A request that waited too long for room is told so.
        while (!waiting.isEmpty() && waiting.peek().stageEnd - now <= 0) {
            Connection connection = waiting.poll();
            try {
                connection.closeFile();
                Answers.textAnswer(connection, new Answers.Answer(503, "busy: no room to answer; try again"), false);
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

    /** Nanoseconds from `now` to the next wait end, linger end, rate window end or idle end; MAX_VALUE: none. */
    long untilNextDeadline(long now) {
        long next = Long.MAX_VALUE;
        if (!waiting.isEmpty()) {
            next = waiting.peek().stageEnd - now;
        }
        if (!lingering.isEmpty()) {
            next = Math.min(next, lingering.iterator().next().stageEnd - now);
        }
        for (Connection connection : answering) {
            next = Math.min(next, Math.min(connection.pace.windowEnd(), connection.idleEnd) - now);
        }
        return next;
    }

    /** Closes every connection, at the service's end. */
    void closeAll() {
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
    }
}
