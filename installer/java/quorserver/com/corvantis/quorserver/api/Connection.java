package com.corvantis.quorserver.api;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.SelectionKey;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;

/** One client connection, its request head and then its answer; the selector thread's alone. */
final class Connection {
    /** Where a connection is: its head, waiting for room, being answered, or answered and closing. */
    enum Stage { HEAD, WAITING, ANSWERING, LINGERING }

    // A request head (request line and header fields) longer than this is refused.
    static final int MAX_HEAD_BYTES = 16384;
    static final int CHUNK_BYTES = 64 * 1024;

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
            QuorServer.closeQuietly(file);
            file = null;
        }
    }
}
