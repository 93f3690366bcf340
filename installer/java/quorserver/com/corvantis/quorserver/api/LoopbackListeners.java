package com.corvantis.quorserver.api;

import java.io.IOException;
import java.net.Inet4Address;
import java.net.BindException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.NetworkInterface;
import java.net.StandardProtocolFamily;
import java.net.UnknownHostException;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * The service's listening sockets: one port on every loopback address the name "localhost" can stand for,
 * 127.0.0.1 and ::1 (where the machine has an IPv6 loopback). A browser may try either address first; were
 * one of them left free, another user could listen there on the same port and serve its own page at the
 * service's address. A port that some process holds on one address is skipped; when no port is free on
 * both, the service does not start.
 */
final class LoopbackListeners {
    // Ports tried before the service gives up.
    private static final int MAX_PORTS_TRIED = 64;
    private static final InetAddress IPV4 = address(new byte[] {127, 0, 0, 1});
    private static final InetAddress IPV6 = address(new byte[] {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

    private final List<ServerSocketChannel> channels = new ArrayList<>();
    private final List<SelectionKey> keys = new ArrayList<>();
    private final int port;

    LoopbackListeners(Selector selector, int backlog) throws IOException {
        try {
            port = bindBoth(backlog);
            for (ServerSocketChannel listener : channels) {
                listener.configureBlocking(false);
                keys.add(listener.register(selector, SelectionKey.OP_ACCEPT, this));
            }
        } catch (IOException e) {
            close();
            throw e;
        }
    }

    /** Binds 127.0.0.1 on a free port, then ::1 on the same one; another port while ::1 has it taken. */
    private int bindBoth(int backlog) throws IOException {
        boolean withIpv6 = hasIpv6Loopback();
        // Ports held on 127.0.0.1 while trying, so that the kernel offers another one each time.
        List<ServerSocketChannel> tried = new ArrayList<>();
        try {
            for (int attempt = 0; attempt < MAX_PORTS_TRIED; attempt++) {
                ServerSocketChannel first = ServerSocketChannel.open();
                tried.add(first);
                try {
                    first.bind(new InetSocketAddress(IPV4, 0), backlog);
                } catch (BindException e) {
                    break;  // no free port left on 127.0.0.1
                }
                int chosen = first.socket().getLocalPort();
                if (!withIpv6) {
                    tried.remove(first);
                    channels.add(first);
                    return chosen;
                }
                ServerSocketChannel second = ServerSocketChannel.open(StandardProtocolFamily.INET6);
                try {
                    second.bind(new InetSocketAddress(IPV6, chosen), backlog);
                } catch (BindException e) {
                    second.close();
                    continue;  // held on ::1 by some other socket
                }
                tried.remove(first);
                channels.add(first);
                channels.add(second);
                return chosen;
            }
        } finally {
            for (ServerSocketChannel channel : tried) {
                QuorServer.closeQuietly(channel);
            }
        }
        throw new BindException("no port is free on both loopback addresses 127.0.0.1 and ::1 (tried "
                + tried.size() + "): other processes hold ::1 on the ports free on 127.0.0.1");
    }

    /** Whether ::1 is there: false without IPv6, or with IPv6 switched off for the loopback. */
    private static boolean hasIpv6Loopback() throws IOException {
        return NetworkInterface.getByInetAddress(IPV6) != null;
    }

    private static InetAddress address(byte[] bytes) {
        try {
            return InetAddress.getByAddress(bytes);
        } catch (UnknownHostException e) {
            throw new IllegalArgumentException(e);
        }
    }

    int port() {
        return port;
    }

    /** Where the listener on 127.0.0.1 is. */
    InetSocketAddress ipv4() throws IOException {
        return (InetSocketAddress) channels.get(0).getLocalAddress();
    }

    /** "host:port" texts a Host field naming the service may hold, in lower case. */
    Set<String> ownHosts() {
        Set<String> hosts = new LinkedHashSet<>();
        hosts.add("localhost:" + port);
        for (ServerSocketChannel channel : channels) {
            InetAddress address = channel.socket().getInetAddress();
            hosts.add((address instanceof Inet4Address ? address.getHostAddress() : "[::1]") + ":" + port);
        }
        return hosts;
    }

    /** Whether `key` is one of the listeners'. */
    boolean owns(SelectionKey key) {
        return key.attachment() == this;
    }

    /** Accepts from the listener of `key`: a new connection, or null when none is waiting. */
    static SocketChannel accept(SelectionKey key) throws IOException {
        return ((ServerSocketChannel) key.channel()).accept();
    }

    /** Starts or stops watching every listener for newcomers. */
    void setAccepting(boolean accepting) {
        int wanted = accepting ? SelectionKey.OP_ACCEPT : 0;
        for (SelectionKey key : keys) {
            if (key.isValid() && key.interestOps() != wanted) {
                key.interestOps(wanted);
            }
        }
    }

    void close() {
        for (ServerSocketChannel channel : channels) {
            QuorServer.closeQuietly(channel);
        }
    }
}
