package com.corvantis.dunx;

import java.util.ArrayList;
import java.util.List;

/** The connector's registry: installer services announce themselves here when the launcher registers them. */
public final class ServiceRegistry {
    private static final List<String> SERVICES = new ArrayList<>();

    private ServiceRegistry() {
    }

    public static synchronized void register(String name) {
        SERVICES.add(name);
    }

    /** The registered services in order, joined by ",". */
    public static synchronized String registered() {
        return String.join(",", SERVICES);
    }
}
