// The simulated remote device (placeholder until its sources land).
