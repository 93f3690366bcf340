package com.corvantis.quorserver.api;

import java.io.IOException;
import java.net.URI;
import java.net.URISyntaxException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * What a whole request head is answered with: a file of the path mapping (small ones in memory, larger ones
 * streamed from their file), or a short text with an error status.
 */
final class Answers {
    // A file no larger than this is read into memory and sent as soon as its request is read.
    private static final int SMALL_ANSWER_BYTES = 16 * 1024;

    private final List<Mount> mounts;
    // "host:port" texts a Host field may hold, in lower case.
    private final Set<String> ownHosts;

    Answers(List<Mount> mounts, Set<String> ownHosts) {
        this.mounts = mounts;
        this.ownHosts = ownHosts;
    }

    /** What a request is answered with: a status and text, or a file. */
    static final class Answer {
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
     * Sets up the answer to a request whose head has been read: its head and a small file's bytes in
     * memory, a larger file opened to be streamed.
     */
    void prepare(Connection connection) {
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

    static void textAnswer(Connection connection, Answer answer, boolean headOnly) {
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
        RequestHead head = RequestHead.parse(connection.headText());
        if (head == null) {
            return new Answer(400, "bad request");
        }
        if (!head.method.equals("GET") && !head.method.equals("HEAD")) {
            return new Answer(405, "method not allowed");
        }
        // Only a path, on a connection made to this service by its own name.
        if (!head.target.startsWith("/") || head.host == null || !ownHosts.contains(head.host)) {
            return new Answer(400, "bad request");
        }
        String path;
        try {
            path = new URI(head.target).getPath();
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
