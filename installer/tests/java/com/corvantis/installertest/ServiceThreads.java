package com.corvantis.installertest;

/** The install service's threads as the VM sees them. */
public final class ServiceThreads {
    private ServiceThreads() {
    }

    /** How many live threads have a name starting with `prefix`, in decimal. */
    public static String count(String prefix) {
        long count = Thread.getAllStackTraces().keySet().stream()
                .filter(t -> t.isAlive() && t.getName().startsWith(prefix)).count();
        return Long.toString(count);
    }

    /**
     * Ends the live threads whose name is `prefix` with an error thrown inside them, as an
     * unexpected failure would; "unsupported" where the VM no longer stops threads.
     */
    @SuppressWarnings({"deprecation", "removal"})
    public static String kill(String prefix) {
        int killed = 0;
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            if (thread.isAlive() && thread.getName().equals(prefix)) {
                try {
                    thread.stop();
                    // Wakes it from a blocking call, where the error is raised.
                    thread.interrupt();
                } catch (UnsupportedOperationException e) {
                    return "unsupported";
                }
                killed++;
            }
        }
        return Integer.toString(killed);
    }
}
