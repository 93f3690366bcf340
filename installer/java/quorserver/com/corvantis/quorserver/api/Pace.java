package com.corvantis.quorserver.api;

import java.util.concurrent.TimeUnit;

/**
 * What one answer's client has taken against the minimum. The socket's send buffer is kept small, so
 * bytes handed to it are bytes the client took, give or take what the buffers hold: the first window's
 * count includes filling them and earns nothing toward later windows; afterwards what a window takes
 * beyond the minimum counts toward the next ones (up to the minimum rate times the idle time-out, so a
 * reader that took more may pause for as long as the idle time-out allows), and the answer may fall
 * behind by half a window's worth before it is cut, as the kernel frees room in steps.
 */
final class Pace {
    /** The least a client must take of an answer in each window. */
    static final class Rate {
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
