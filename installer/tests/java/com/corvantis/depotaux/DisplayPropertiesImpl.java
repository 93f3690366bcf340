package com.corvantis.depotaux;

public final class DisplayPropertiesImpl {
    public native boolean isHighContrast();
}
