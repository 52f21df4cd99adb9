// The read of an orvik's offline holding setting, which the Profile starts;
// it does nothing until its part is built.

export function loadOfflineHolding() {}
