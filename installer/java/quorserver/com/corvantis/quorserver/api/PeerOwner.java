package com.corvantis.quorserver.api;

import java.io.Closeable;
import java.io.IOException;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.Locale;

/**
 * Who owns the other end of a loopback TCP connection, from the kernel's socket tables (the user that
 * made the peer's socket). Any local user can connect to a loopback port; only the installing user's
 * processes are served. The tables stay open and are read again from their start for each connection,
 * so that no descriptor is needed when descriptors run short.
 */
final class PeerOwner implements Closeable {
    private final FileChannel tcp;
    private final FileChannel tcp6;  // null without IPv6
    private ByteBuffer buffer = ByteBuffer.allocate(64 * 1024);

    PeerOwner() throws IOException {
        tcp = FileChannel.open(Paths.get("/proc/net/tcp"), StandardOpenOption.READ);
        FileChannel six = null;
        try {
            six = FileChannel.open(Paths.get("/proc/net/tcp6"), StandardOpenOption.READ);
        } catch (NoSuchFileException e) {
            // no IPv6 in this kernel
        }
        tcp6 = six;
    }

    /** The uid this process runs as. */
    static long ownUid() throws IOException {
        return ((Number) Files.getAttribute(Paths.get("/proc/self"), "unix:uid")).longValue();
    }

    /**
     * The uid of the socket at {@code peer} connected to {@code local}, or -1 when the tables list none
     * (the peer is gone, or the tables cannot be read). A peer of IPv4 addresses may have made an IPv6
     * socket, listed with the addresses mapped.
     */
    long uidOf(InetSocketAddress peer, InetSocketAddress local) {
        byte[] peerBytes = peer.getAddress().getAddress();
        byte[] localBytes = local.getAddress().getAddress();
        if (peerBytes.length == 4 && localBytes.length == 4) {
            long uid = find(tcp, entry(peerBytes, peer.getPort()), entry(localBytes, local.getPort()));
            if (uid >= 0) {
                return uid;
            }
            peerBytes = mapped(peerBytes);
            localBytes = mapped(localBytes);
        }
        if (peerBytes.length != 16 || localBytes.length != 16) {
            return -1;
        }
        return find(tcp6, entry(peerBytes, peer.getPort()), entry(localBytes, local.getPort()));
    }

    private static byte[] mapped(byte[] v4) {
        byte[] v6 = new byte[16];
        v6[10] = (byte) 0xff;
        v6[11] = (byte) 0xff;
        System.arraycopy(v4, 0, v6, 12, 4);
        return v6;
    }

    /** The uid of the line of {@code table} with these local and remote addresses, or -1. */
    private long find(FileChannel table, String wantedLocal, String wantedRemote) {
        if (table == null) {
            return -1;
        }
        String text;
        try {
            buffer.clear();
            for (long position = 0;;) {
                int read = table.read(buffer, position);
                if (read < 0) {
                    break;
                }
                position += read;
                if (!buffer.hasRemaining()) {
                    ByteBuffer larger = ByteBuffer.allocate(buffer.capacity() * 2);
                    buffer.flip();
                    larger.put(buffer);
                    buffer = larger;
                }
            }
            text = new String(buffer.array(), 0, buffer.position(), StandardCharsets.US_ASCII);
        } catch (IOException e) {
            return -1;
        }
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...; a line of column
        // names first.
        for (String line : text.split("\n")) {
            String[] fields = line.trim().split("\\s+");
            if (fields.length > 7 && fields[1].equals(wantedLocal) && fields[2].equals(wantedRemote)) {
                try {
                    return Long.parseLong(fields[7]);
                } catch (NumberFormatException e) {
                    return -1;
                }
            }
        }
        return -1;
    }

    @Override
    public void close() throws IOException {
        tcp.close();
        if (tcp6 != null) {
            tcp6.close();
        }
    }

    /** An address as the tables write it: each 32-bit word in the machine's byte order, in hex, then the port. */
    static String entry(byte[] bytes, int port) {
        boolean little = ByteOrder.nativeOrder() == ByteOrder.LITTLE_ENDIAN;
        StringBuilder text = new StringBuilder();
        for (int word = 0; word < bytes.length; word += 4) {
            for (int i = 0; i < 4; i++) {
                text.append(String.format(Locale.ROOT, "%02X", bytes[word + (little ? 3 - i : i)] & 0xff));
            }
        }
        return text.append(String.format(Locale.ROOT, ":%04X", port)).toString();
    }
}
