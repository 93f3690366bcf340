package com.corvantis.example;

import com.corvantis.dunx.ServiceRegistry;

/** The example installer's service: registered with the connector when the VM has started. */
public final class ExampleService {
    private ExampleService() {
    }

    public static void register() {
        ServiceRegistry.register("example");
    }
}
