package com.corvantis.depotaux;

public final class FilePermissionsUtil {
    private FilePermissionsUtil() {
    }

    public static native void setUnixFilePerms(String path, int mode) throws java.io.IOException;
}
