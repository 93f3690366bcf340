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
}
