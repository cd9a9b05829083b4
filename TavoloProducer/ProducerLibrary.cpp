// libWendlowSlideshowProducer.so is assembled from the object libraries of its folders.
