package com.corvantis.installertest;

import com.corvantis.dunx.ServiceRegistry;

/** A service that registers itself; it has no clientMain. */
public final class FirstService {
    private FirstService() {
    }

    public static void register() {
        ServiceRegistry.register("first");
    }
}
