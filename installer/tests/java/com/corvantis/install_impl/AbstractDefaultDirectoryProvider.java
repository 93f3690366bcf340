package com.corvantis.install_impl;

public abstract class AbstractDefaultDirectoryProvider {
    public static native String getApplicationDirectory();
}
