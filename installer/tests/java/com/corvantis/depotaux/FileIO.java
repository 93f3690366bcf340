package com.corvantis.depotaux;

public final class FileIO {
    private FileIO() {
    }

    public static native void nativeCreateSymLink(String target, String linkName) throws java.io.IOException;
}
