package com.corvantis.depotaux;

public final class MachineInfo {
    private MachineInfo() {
    }

    public static native String GetUserName();

    public static native boolean nativeIsValidUser(String name);
}
