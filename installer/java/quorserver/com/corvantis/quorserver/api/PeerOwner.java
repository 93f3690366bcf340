package com.corvantis.quorserver.api;

import java.io.Closeable;
import java.io.IOException;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Who holds the other end of a loopback TCP connection: the kernel's socket-diag interface is asked for that
 * one socket, by its exact addresses and ports, so the answer costs the same whatever else the socket tables
 * hold. Any local user can connect to a loopback port; only the installing user's processes are served. A
 * socket that no process holds any more (closed, lingering in FIN_WAIT or TIME_WAIT, which the kernel lists
 * as root's) has no owner. The query's netlink socket stays open, so that no descriptor is needed when
 * descriptors run short. The native methods are bound by the launcher when it starts the Java VM.
 */
final class PeerOwner implements Closeable {
    private final int query;

    PeerOwner() throws IOException {
        int opened;
        try {
            opened = openQuery();
        } catch (UnsatisfiedLinkError e) {
            throw new IOException("the owner check is not bound: the install service runs in the launcher's "
                    + "Java VM, which binds it", e);
        }
        if (opened < 0) {
            throw new IOException("the kernel's socket-diag interface cannot be opened (errno " + -opened + ")");
        }
        query = opened;
    }

    /** The uid this process runs as. */
    static long ownUid() throws IOException {
        return ((Number) Files.getAttribute(Paths.get("/proc/self"), "unix:uid")).longValue();
    }

    /**
     * The uid of the process-held socket at {@code peer} connected to {@code local}, or -1 when there is none
     * (the peer is gone or was closed, or the kernel did not answer).
     */
    long uidOf(InetSocketAddress peer, InetSocketAddress local) {
        byte[] peerBytes = peer.getAddress().getAddress();
        byte[] localBytes = local.getAddress().getAddress();
        if (peerBytes.length != localBytes.length) {
            return -1;
        }
        return ownerOf(query, peerBytes, peer.getPort(), localBytes, local.getPort());
    }

    /**
     * Fails unless the kernel tells who holds the service's own listener at {@code listener}: without its
     * socket-diag interface for TCP every connection would be refused, unexplained.
     */
    void check(InetSocketAddress listener, long ownUid) throws IOException {
        byte[] address = listener.getAddress().getAddress();
        long uid = ownerOf(query, address, listener.getPort(), new byte[address.length], 0);
        if (uid != ownUid) {
            throw new IOException("the kernel's socket-diag interface does not tell who holds a TCP socket (asked "
                    + "for the service's own listener, of uid " + ownUid + ", it answered " + uid + ")");
        }
    }

    @Override
    public void close() {
        closeQuery(query);
    }

    /** A socket-diag netlink socket, or -errno. */
    private static native int openQuery();

    private static native void closeQuery(int query);

    /** The uid of the process-held TCP socket with these ends (its own first), or -1. */
    private static native long ownerOf(int query, byte[] address, int port, byte[] peerAddress, int peerPort);
}
