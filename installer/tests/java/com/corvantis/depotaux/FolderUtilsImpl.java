package com.corvantis.depotaux;

public final class FolderUtilsImpl {
    public native String getDownloadDirectory();
}
